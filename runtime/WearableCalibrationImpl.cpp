/*
 * Computes and stores, for each eye of smart glasses, the projection that aligns drawn content
 * with the tracked world. init must accept the model before setSurfaceSize has any effect; the
 * surface and target sizes then feed the solver. setCameraToEyePose collects three poses per eye,
 * and the third starts calibrate, which fits a projection, splits it and has refinePose polish the
 * pose. The result goes both to the profile that is saved and to the projection that is handed
 * out; loading a built-in or stored profile fills the same two.
 */
#include "runtime/WearableCalibrationImpl.h"

#include <Eigen/Dense>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "foundation/util/Log.h"

namespace orvexAR {
namespace {

struct BuiltInProfile {
  const char* model;
  float eye[2][16];
};

// Column-major GL projections of the supported glasses.
const BuiltInProfile BUILT_IN_PROFILES[] = {
    {"embt2",
     {{4.579644f, 0.052719f, -0.000428f, -0.000428f, 0.028941f, -8.054593f, -0.155855f, -0.155855f,
       0.00655f, -1.270853f, 0.987782f, 0.98778f, 0.607761f, 0.047433f, -0.101772f, -0.081772f},
      {5.068336f, -0.053718f, -0.036771f, -0.036771f, -0.051782f, -9.008625f, -0.117555f,
       -0.117555f, 0.181664f, -1.069127f, 0.992387f, 0.992385f, 0.157038f, -0.268525f, 0.012225f,
       0.032225f}}},
    {"EMBT3C",
     {{6.495084f, 0.255029f, 0.037147f, 0.037147f, 0.147749f, -11.593866f, -0.019607f, -0.019607f,
       -0.238586f, -0.237005f, 0.999119f, 0.999117f, 0.82652f, -0.154919f, -0.138356f, -0.118356f},
      {7.155785f, 0.228122f, 0.025233f, 0.025233f, 0.132139f, -12.879478f, -0.030062f, -0.030062f,
       -0.176725f, -0.393238f, 0.999231f, 0.99923f, 0.405659f, -0.033925f, 0.029769f, 0.049769f}}},
    {"R7-W",
     {{6.57281f, -0.333537f, -0.023976f, -0.023976f, -0.184423f, -11.88502f, 0.000885f, 0.000885f,
       0.157795f, 0.002528f, 0.999714f, 0.999712f, 0.290472f, 0.061074f, 0.081298f, 0.101298f},
      {5.504449f, -0.286417f, -0.066766f, -0.066766f, -0.163094f, -9.853699f, -0.00647f, -0.00647f,
       0.367282f, -0.083067f, 0.99775f, 0.997748f, -0.175294f, 0.08333f, -0.132318f, -0.112318f}}},
    {"EMBT3S",
     {{6.55099f, 0.345057f, 0.003651f, 0.003651f, 0.189224f, -11.808774f, 0.061657f, 0.061657f,
       -0.035653f, 0.728218f, 0.998093f, 0.998091f, 0.700646f, -0.477568f, -0.177284f, -0.157284f},
      {6.883284f, 0.28612f, 0.028904f, 0.028904f, 0.153983f, -12.258448f, 0.033329f, 0.033329f,
       -0.204282f, 0.400679f, 0.999028f, 0.999026f, 0.544085f, -0.025604f, -0.078115f,
       -0.058115f}}},
};

// Names are compared exactly, including case. The last one has no entry in BUILT_IN_PROFILES.
const char* const SUPPORTED_MODELS[] = {"embt2", "EMBT3C", "EMBT3S", "R7-W",
                                        "Full Android on ESPRESSO5430"};

/// Calibration target positions (x, y, z) in the units of the tracked poses.
constexpr float TARGET_POSITIONS[3][3] = {
    {0.0f, 0.0f, 0.325f}, {0.05f, 0.025f, 0.4f}, {-0.075f, -0.0375f, 0.5f}};

// Profiles store IEEE-754 floats little-endian whatever the host order.
void floatsToLittleEndian(const float* src, int n, unsigned char* dst) {
  for (int i = 0; i < n; ++i) {
    // The bits are taken as an integer so that shifts, not memory layout, set the byte order: 1.0f
    // is 0x3F800000 and is stored as 00 00 80 3F.
    uint32_t bits;
    std::memcpy(&bits, &src[i], 4);
    for (int b = 0; b < 4; ++b) dst[4 * i + b] = static_cast<unsigned char>(bits >> (8 * b));
  }
}

void floatsFromLittleEndian(const unsigned char* src, int n, float* dst) {
  for (int i = 0; i < n; ++i) {
    uint32_t bits = 0;
    for (int b = 0; b < 4; ++b) bits |= static_cast<uint32_t>(src[4 * i + b]) << (8 * b);
    std::memcpy(&dst[i], &bits, 4);
  }
}

// A name that fills all 32 bytes has no terminator, so the length is bounded by the block as well
// as by a zero byte.
std::string nameOfBlock(const unsigned char* block) {
  size_t n = 0;
  while (n < WearableCalibrationImpl::NAME_BYTES && block[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(block), n);
}

}  // namespace

WearableCalibration* WearableCalibration::getInstance() {
  static WearableCalibrationImpl* instance = new WearableCalibrationImpl();  // never destroyed
  return instance;
}

WearableCalibrationImpl::WearableCalibrationImpl() { clearState(); }

void WearableCalibrationImpl::clearState() {
  for (auto& v : viewports_) v.fill(0.0f);
  for (auto& m : profile_) m.fill(0.0f);
  for (auto& m : projection_) m.fill(0.0f);
  screen_.fill(0.0f);
  for (auto& k : intrinsics_) k.fill(0.0f);
  for (auto& e : extrinsics_) e.fill(0.0f);
  surfaceWidth_ = surfaceHeight_ = 0;
  targetWidth_ = targetHeight_ = 0;
  deviceName_ = "_null_";
  activated_ = false;
}

// Sets the target size and keeps the name even when the model is refused; matrices, viewports and
// surface size are left as they were.
bool WearableCalibrationImpl::init(const char* modelName) {
  const std::string name = modelName ? modelName : "";
  activated_ = false;
  for (const char* model : SUPPORTED_MODELS)
    if (name == model) activated_ = true;
  deviceName_ = name;
  targetWidth_ = TARGET_WIDTH;
  targetHeight_ = TARGET_HEIGHT;
  return activated_;
}

void WearableCalibrationImpl::deinit() { clearState(); }  // tracked poses stay

void WearableCalibrationImpl::setSurfaceSize(int width, int height) {
  if (!activated_) return;
  surfaceWidth_ = width;
  surfaceHeight_ = height;
  float vw;
  int hw;
  // This model ignores the given width: each eye gets a viewport 1280 wide, the second starting at
  // x = 1280. For other models the surface is halved, so width 1920 gives two viewports of 960.
  if (deviceName_ == "R7-W") {
    surfaceWidth_ = 1280;
    vw = 1280.0f;
    hw = 640;
  } else {
    vw = static_cast<float>(width) * 0.5f;
    hw = width / 2;
  }
  viewports_[0] = {0.0f, 0.0f, vw, static_cast<float>(height)};
  viewports_[1] = {vw, 0.0f, vw, static_cast<float>(height)};
  // The bounds are symmetric about 0, so the offsets at 3 and 7 come out as zero. For a 1920 x
  // 1080 surface the scales are 2/1920 and 2/1080. Those offset positions are the last column of a
  // row-major matrix, unlike the column-major eye projections.
  const float l = static_cast<float>(-hw), r = static_cast<float>(hw);
  const float b = static_cast<float>(-(height / 2)), t = static_cast<float>(height / 2);
  screen_.fill(0.0f);
  screen_[0] = 2.0f / (r - l);
  screen_[5] = 2.0f / (t - b);
  screen_[10] = 0.1f;
  screen_[15] = 1.0f;
  screen_[3] = -(r + l) / (r - l);
  screen_[7] = -(t + b) / (t - b);
}

// Steps 0 and 1 only store a pose; step 2 also solves the eye, so it has to come last. The return
// value tells whether the pose was accepted, not whether the solve succeeded, which calibrate only
// logs.
bool WearableCalibrationImpl::setCameraToEyePose(EyeType eye, int step, const float* pose) {
  if (!validEye(eye) || step < 0 || step > 2 || pose == nullptr) {
    logLine("Calibration pose refused: eye %d, step %d", eye, step);
    return false;
  }
  Eigen::Matrix3f R;
  // The input is a column-major 4x4 matrix: element (r, c) is at 4 * c + r and the translation at
  // 12 to 14.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) R(r, c) = pose[4 * c + r];
  trackedPoses_[eye][step] = SE3(SO3(R), Eigen::Vector3f(pose[12], pose[13], pose[14]));
  if (step == 2) calibrate(eye);
  return true;
}

// This and the next three getters return the member arrays themselves, not copies, so a later
// calibration or deinit changes what the caller sees through the pointer.
float* WearableCalibrationImpl::getRt4x4(EyeType eye) {
  return validEye(eye) ? extrinsics_[eye].data() : nullptr;
}
float* WearableCalibrationImpl::getK3x3(EyeType eye) {
  return validEye(eye) ? intrinsics_[eye].data() : nullptr;
}
float* WearableCalibrationImpl::getViewport(EyeType eye) {
  return validEye(eye) ? viewports_[eye].data() : nullptr;
}
float* WearableCalibrationImpl::getProjectionMatrix(EyeType eye) {
  return validEye(eye) ? projection_[eye].data() : nullptr;
}

bool WearableCalibrationImpl::getDistancePos(int index, float& x, float& y, float& z) {
  if (index < 0 || index > 2) return false;
  x = TARGET_POSITIONS[index][0];
  y = TARGET_POSITIONS[index][1];
  z = TARGET_POSITIONS[index][2];
  return true;
}

bool WearableCalibrationImpl::getTargetGLScale(int index, float* scale3) {
  if (index < 0 || index > 2 || scale3 == nullptr) return false;
  const float W = static_cast<float>(surfaceWidth_), H = static_cast<float>(surfaceHeight_);
  const float w = targetWidth_, h = targetHeight_;
  const float tx = TARGET_POSITIONS[index][0], ty = TARGET_POSITIONS[index][1],
              tz = TARGET_POSITIONS[index][2];
  // Projects two opposite target corners to pixels with W as the focal length on both axes, the
  // same model calibrate uses. The target offset cancels in the difference: with W = 1280 and
  // index 0 the size is 1280 * 0.25 / 0.325 = 984.6 by 1280 * 0.175 / 0.325 = 689.2.
  const float ua = W * (-w / 2 + tx) / tz + W / 2, va = W * (-h / 2 + ty) / tz + H / 2;
  const float ub = W * (w / 2 + tx) / tz + W / 2, vb = W * (h / 2 + ty) / tz + H / 2;
  scale3[0] = ub - ua;
  scale3[1] = vb - va;
  scale3[2] = 1.0f;
  return true;
}

bool WearableCalibrationImpl::getTargetGLPosition(int index, float* position3) {
  if (index < 0 || index > 2 || position3 == nullptr) return false;
  // x and y are in target widths and heights, with y flipped, while z stays in pose units: index 1
  // gives 0.2, -0.143 and 0.4. init has to run first, as the divisors are 0 until then.
  position3[0] = TARGET_POSITIONS[index][0] / targetWidth_;
  position3[1] = -TARGET_POSITIONS[index][1] / targetHeight_;
  position3[2] = TARGET_POSITIONS[index][2];
  return true;
}

void WearableCalibrationImpl::copyProfileToProjection() { projection_ = profile_; }

void WearableCalibrationImpl::loadDefaultProfile(const char* modelName) {
  if (!activated_) return;
  // The name is replaced before the lookup. For a model without a built-in profile, profile_ keeps
  // its contents and those are copied to the projection.
  deviceName_ = modelName ? modelName : "";
  bool found = false;
  for (const BuiltInProfile& p : BUILT_IN_PROFILES) {
    if (deviceName_ == p.model) {
      for (int e = 0; e < 2; ++e) std::copy(p.eye[e], p.eye[e] + 16, profile_[e].begin());
      found = true;
    }
  }
  if (!found) logLine("Device is not supported!");
  copyProfileToProjection();
}

// Reads a full PROFILE_BYTES: the name at 0, eye 0 at 32 and eye 1 at 96, ending at 160. Callers
// must guarantee that length, since nothing here can check it.
void WearableCalibrationImpl::takeProfileBlock(const unsigned char* block) {
  deviceName_ = nameOfBlock(block);
  logLine("Device name : %s", deviceName_.c_str());
  floatsFromLittleEndian(block + NAME_BYTES, 16, profile_[0].data());
  floatsFromLittleEndian(block + NAME_BYTES + 64, 16, profile_[1].data());
  copyProfileToProjection();
}

bool WearableCalibrationImpl::setProfile(const unsigned char* profile) {
  if (!activated_ || profile == nullptr) return false;
  takeProfileBlock(profile);
  return true;
}

bool WearableCalibrationImpl::writeProfile(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  // Zero filling pads a short name, which is how nameOfBlock finds its end; a name longer than 32
  // bytes is cut.
  unsigned char block[PROFILE_BYTES] = {};
  std::memcpy(block, deviceName_.data(), std::min<size_t>(deviceName_.size(), NAME_BYTES));
  floatsToLittleEndian(profile_[0].data(), 16, block + NAME_BYTES);
  floatsToLittleEndian(profile_[1].data(), 16, block + NAME_BYTES + 64);
  // Written beside the target and renamed over it, so a failed write never
  // leaves a half-written profile.
  const std::string tmp = std::string(path) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(block), PROFILE_BYTES);
    // Flushing before the test brings out write errors that buffering would otherwise hide until
    // after the rename.
    out.flush();
    if (!out) {
      out.close();
      std::remove(tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  logLine("Device name : %s", std::string(deviceName_, 0, NAME_BYTES).c_str());
  return true;
}

bool WearableCalibrationImpl::readProfile(const char* path) {
  if (path == nullptr) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  unsigned char block[PROFILE_BYTES];
  in.read(reinterpret_cast<char*>(block), PROFILE_BYTES);
  // Only a short file is refused; bytes after the first 160 are ignored. Members are still
  // untouched at this point, so a failed read keeps the current profile.
  if (in.gcount() != PROFILE_BYTES) {
    // A short profile would leave the matrices half old, half new.
    logLine("Fail to read profile : %s (%ld of %d bytes)", path, static_cast<long>(in.gcount()),
            PROFILE_BYTES);
    return false;
  }
  logLine("Read file : %s", path);
  takeProfileBlock(block);
  return true;
}

}  // namespace orvexAR

namespace orvexAR {

// Direct linear transform: 3 target distances with 4 corners each give 12 point pairs, hence 24
// equations for the 12 entries of a 3x4 projection P. P is split into intrinsics, rotation and
// translation, the pose is refined, and the GL matrix is built from the result. The surface size,
// target size and all three poses must be set beforehand. Members are written only after the last
// degenerate check, so a failed solve leaves the eye's earlier matrices in place.
void WearableCalibrationImpl::calibrate(EyeType eye) {
  if (!validEye(eye)) return;
  const double W = surfaceWidth_, H = surfaceHeight_;
  const float w = targetWidth_, h = targetHeight_;
  const Eigen::Vector3f corners[4] = {
      {-w / 2, -h / 2, 0}, {w / 2, -h / 2, 0}, {w / 2, h / 2, 0}, {-w / 2, h / 2, 0}};

  // Correspondences: the real corner in the tracking camera's frame and the
  // surface pixel where the virtual corner was drawn.
  std::vector<Eigen::Vector3d> X;
  std::vector<Eigen::Vector2d> uv;
  std::vector<double> weights;
  for (int k = 0; k < 3; ++k) {
    const float tx = TARGET_POSITIONS[k][0], ty = TARGET_POSITIONS[k][1],
                tz = TARGET_POSITIONS[k][2];
    for (const Eigen::Vector3f& c : corners) {
      X.push_back((trackedPoses_[eye][k] * c).cast<double>());
      // With W = 1280, H = 720 and k = 0, the corner (0.125, 0.0875) lands at u = 160 / 0.325 +
      // 640 = 1132.3 and v = 112 / 0.325 + 360 = 704.6.
      uv.emplace_back(W * (c.x() + tx) / tz + W / 2, W * (c.y() + ty) / tz + H / 2);
      // A fixed sideways offset shrinks in pixels as 1/tz, so its squared error shrinks as 1/tz²;
      // this weight evens out near and far targets. Only refinePose uses it, not the linear solve.
      weights.push_back(static_cast<double>(tz) * tz);
    }
  }

  Eigen::Matrix<double, 24, 12> A;
  for (int n = 0; n < 12; ++n) {
    const double x = X[n].x(), y = X[n].y(), z = X[n].z(), u = uv[n].x(), v = uv[n].y();
    // Each pair of rows is the projection equation multiplied out by the depth, which makes it
    // linear in P: v * (row 2 · X) - row 1 · X = 0, then row 0 · X - u * (row 2 · X) = 0.
    A.row(2 * n) << 0, 0, 0, 0, -x, -y, -z, -1, v * x, v * y, v * z, v;
    A.row(2 * n + 1) << x, y, z, 1, 0, 0, 0, 0, -u * x, -u * y, -u * z, -u;
  }
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeThinU | Eigen::ComputeThinV);
  // Singular values are sorted in decreasing order, so the last column is the unit vector that
  // minimises |A p|.
  const Eigen::VectorXd p = svd.matrixV().col(11);
  Eigen::Matrix<double, 3, 4> P;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) P(i, j) = p[4 * i + j];
  // P is known only up to scale. Its third row should be a row of a rotation, so dividing by that
  // row's length fixes the scale. The negated comparison also catches NaN.
  const double s = P.block<1, 3>(2, 0).norm();
  if (!(s > 0)) {
    logLine("Glasses calibration of eye %d failed: degenerate alignments", eye);
    return;
  }
  P /= s;
  // The singular vector has no sign of its own: choose the one that puts the
  // correspondences in front of the camera (else R is a reflection).
  double depth = 0;
  for (const Eigen::Vector3d& x : X) depth += P.row(2).dot(x.homogeneous());
  if (depth < 0) P = -P;

  // Split with the principal point fixed at the surface centre.
  const double cx = W / 2, cy = H / 2;
  const Eigen::Vector3d m1 = P.block<1, 3>(0, 0).transpose();
  const Eigen::Vector3d m2 = P.block<1, 3>(1, 0).transpose();
  const Eigen::Vector3d m3 = P.block<1, 3>(2, 0).transpose();
  // Row 0 of K * R is fx * r0 + cx * r2, so taking away cx * m3 leaves fx * r0, whose length is
  // fx. Row 1 gives fy in the same way.
  const Eigen::Vector3d a = m1 - cx * m3, b = m2 - cy * m3;
  const double fx = a.norm(), fy = b.norm();
  if (!(fx > 0) || !(fy > 0)) {
    logLine("Glasses calibration of eye %d failed: degenerate alignments", eye);
    return;
  }
  Eigen::Matrix3d R;
  R.row(0) = (a / fx).transpose();
  R.row(1) = (b / fy).transpose();
  R.row(2) = m3.transpose();
  Eigen::Matrix3d K;
  K << fx, 0, cx, 0, fy, cy, 0, 0, 1;
  const Eigen::Vector3d t = K.inverse() * P.col(3);
  // The three rows were found separately and need not be exactly perpendicular; U * V^T is the
  // orthogonal matrix nearest to them.
  Eigen::JacobiSVD<Eigen::Matrix3d> rsvd(R, Eigen::ComputeFullU | Eigen::ComputeFullV);
  R = rsvd.matrixU() * rsvd.matrixV().transpose();

  SE3 eyeFromCamera(SO3(R.cast<float>()), t.cast<float>());
  // Replacing R moved the pose away from the linear fit, so it is refined in place against the
  // pixels, with the intrinsics held fixed.
  refinePose(eyeFromCamera, static_cast<float>(fx), static_cast<float>(fy),
             static_cast<float>(cx), static_cast<float>(cy), X, uv, weights);

  // The intrinsics are stored row by row, whereas the extrinsics below are copied in Eigen's
  // column-major order.
  intrinsics_[eye] = {static_cast<float>(fx), 0, static_cast<float>(cx), 0,
                      static_cast<float>(fy), static_cast<float>(cy), 0, 0, 1};
  const Eigen::Matrix4f E = eyeFromCamera.getMatrix();
  std::copy(E.data(), E.data() + 16, extrinsics_[eye].begin());

  // GL projection C * E, depth planes 0.01 and 10000.
  const float Wf = static_cast<float>(W), Hf = static_cast<float>(H);
  const float n = 0.01f, f = 10000.0f;
  Eigen::Matrix4f C = Eigen::Matrix4f::Zero();
  // With the principal point at the centre, both offset terms are 0. The y scale is negative
  // because pixel rows grow downwards and GL y grows upwards. The 1 at (3, 2) makes w equal to +z,
  // as the eye looks along +z; depth 0.01 then maps to -1 and 10000 to 1.
  C(0, 0) = 2 * static_cast<float>(fx) / Wf;
  C(0, 2) = 1 - 2 * static_cast<float>(cx) / Wf;
  C(1, 1) = -2 * static_cast<float>(fy) / Hf;
  C(1, 2) = 2 * static_cast<float>(cy) / Hf - 1;
  C(2, 2) = (f + n) / (f - n);
  C(2, 3) = -2 * f * n / (f - n);
  C(3, 2) = 1;
  const Eigen::Matrix4f G = C * E;
  // Both copies are needed: writeProfile saves profile_, while getProjectionMatrix hands out
  // projection_.
  std::copy(G.data(), G.data() + 16, profile_[eye].begin());
  std::copy(G.data(), G.data() + 16, projection_[eye].begin());
}

}  // namespace orvexAR

namespace orvexAR {

// Each pass linearises the pixel error around the current pose and solves a 6x6 system for a small
// motion. It takes at most 20 steps and changes `pose` in place.
void WearableCalibrationImpl::refinePose(SE3& pose, float fx, float fy, float cx, float cy,
                                         const std::vector<Eigen::Vector3d>& X,
                                         const std::vector<Eigen::Vector2d>& uv,
                                         const std::vector<double>& weights) {
  constexpr int MAX_ITERATIONS = 20;
  constexpr double MIN_ERROR_CHANGE = 0.001;
  double previous = 0;
  for (int it = 0; it < MAX_ITERATIONS; ++it) {
    Eigen::Matrix<double, 6, 6> JtWJ = Eigen::Matrix<double, 6, 6>::Zero();
    Eigen::Matrix<double, 6, 1> JtWe = Eigen::Matrix<double, 6, 1>::Zero();
    double error = 0;
    for (size_t n = 0; n < X.size(); ++n) {
      const Eigen::Vector3d p = (pose * X[n].cast<float>()).cast<double>();
      const double iz = 1.0 / p.z();
      // Measured minus predicted, so the solved step is applied with a plus sign.
      const Eigen::Vector2d r(uv[n].x() - (fx * p.x() * iz + cx), uv[n].y() - (fy * p.y() * iz + cy));
      // The stop test uses the unweighted mean squared pixel error; the weights enter only the
      // normal equations.
      error += r.squaredNorm();
      // Derivative of the pixel for a left increment exp(w, v) * pose.
      Eigen::Matrix<double, 2, 3> dproj;
      dproj << fx * iz, 0, -fx * p.x() * iz * iz, 0, fy * iz, -fy * p.y() * iz * iz;
      Eigen::Matrix3d skew;
      skew << 0, -p.z(), p.y(), p.z(), 0, -p.x(), -p.y(), p.x(), 0;
      Eigen::Matrix<double, 2, 6> J;
      // A small rotation w moves p by w x p = -skew(p) * w, hence the minus sign. Rotation fills
      // the first three columns and translation the last three, and SE3::exp must read the step in
      // that order.
      J.leftCols<3>() = -dproj * skew;
      J.rightCols<3>() = dproj;
      JtWJ += weights[n] * J.transpose() * J;
      JtWe += weights[n] * J.transpose() * r;
    }
    error /= static_cast<double>(X.size());
    // The first pass has no earlier error to compare with. Breaking here keeps the pose at which
    // the error was just measured.
    if (it > 0 && std::abs(error - previous) < MIN_ERROR_CHANGE) break;
    const Eigen::Matrix<double, 6, 1> dx = JtWJ.ldlt().solve(JtWe);
    // A singular system can give infinities or NaN; stopping keeps the last finite pose.
    if (!dx.allFinite()) break;
    const Eigen::VectorXf step = dx.cast<float>();
    // Multiplied from the left because the Jacobian was derived for a left increment; the other
    // order would not match it.
    pose = SE3::exp(step) * pose;
    previous = error;
  }
}

}  // namespace orvexAR
