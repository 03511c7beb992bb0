#pragma once
// Tuning constants of the engine, one table in named groups. Code reads them
// by name, never as bare literals. Each group is a struct of constexpr
// members; add a constant to the group whose code reads it.

#include <cstdint>

namespace orvexAR {

struct Configuration {
  /// Planar image targets.
  struct Image {
    /// Keypoint grid of the localisers: rows and columns of cells.
    static constexpr int image_cell_y_count = 8;
    static constexpr int image_cell_x_count = 8;
    /// Most keypoints one localising extraction describes.
    static constexpr int image_max_extraction_keypoint_count = 150;
    /// Fewest keypoints a localising extraction needs.
    static constexpr int image_min_extraction_keypoint_count = 20;
    /// Most keypoints of a masked extraction.
    static constexpr int image_multi_extraction_keypoint_count = 100;
    /// A target is a recognition candidate with more votes than this.
    static constexpr int image_min_recognition_feature_count = 10;
    /// Fewest RANSAC inliers of a first pose of a target.
    static constexpr int image_min_ransac_inlier_count = 15;
    /// Planar tracking: map points tried per frame (the previous frame's
    /// measured points first, then random ones up to this count).
    static constexpr int image_max_try_mappoint_count = 80;
    /// Multi-target tracking: map points tried per target and frame.
    static constexpr int image_multi_try_mappoint_count = 80;
    /// Patch search radius in standard-level pixels.
    static constexpr int image_search_radius = 9;
    /// Sub-pixel refinement steps of the patch search.
    static constexpr int image_subpix_iteration = 5;
    /// Found points (and pose inliers) a tracked frame needs.
    static constexpr int image_min_tracked_mappoint_count = 12;
    /// Pose optimisation steps per tracked frame.
    static constexpr int image_posing_iteration = 10;
    /// Verification of a fresh pose: inliers it needs.
    static constexpr int image_min_verification_mappoint_count = 30;
    /// A predicted rotation below this (radians) marks the camera as still.
    static constexpr float image_max_static_prediction = 0.0007f;
    /// Extended tracking: the camera farther than this from the target's
    /// centre (target widths), or a tracked area share below the second,
    /// seeds the visual-odometry map.
    static constexpr float image_extension_starting_distance = 3.0f;
    static constexpr float image_extension_starting_area = 0.4f;
  };
  /// SLAM mapping and tracking.
  struct Slam {
    /// Frame pyramids each tracking mode preallocates and reuses in turn.
    static constexpr int global_frame_queue_size = 10;
    /// Scanning-family corners: a Shi-Tomasi score must exceed this (x 1000).
    static constexpr int slam_keypoint_barrier = 12;
    /// Scanning-family edge points: a Sobel magnitude must exceed this.
    static constexpr int slam_edge_barrier = 70;
    /// The planar tracker hands its mapper keyframes while the map has
    /// fewer than this.
    static constexpr int slam_min_inter_frame_count = 20;
    /// Grid cells of the scanning family's mapper, in standard-layer pixels.
    static constexpr int slam_operating_cell_width = 25;
    static constexpr int slam_operating_cell_height = 25;
    /// Grid cells of the scanning family's initialiser, in standard-layer pixels.
    static constexpr int slam_init_cell_width = 25;
    static constexpr int slam_init_cell_height = 25;
    /// Two-view initialiser: corners a first keyframe needs (more than
    /// this), and followed corners and essential-matrix inliers a second
    /// view needs (at least this).
    static constexpr int slam_featureless_threshold = 60;
    /// Two-view initialiser: median corner motion in pixels before the
    /// second view is solved.
    static constexpr double slam_min_disparity = 30.0;
    /// Two-view initialiser: optical-flow window side in pixels.
    static constexpr double slam_klt_window_width = 21.0;
    /// Frame-to-frame alignment of the scanning family: robust (Tukey)
    /// weights with a median-based residual scale.
    static constexpr bool slam_f2f_robust_statistics = true;
    /// Patch matcher of the scanning family: most steps of an epipolar walk.
    static constexpr int global_max_epipolar_test = 100;
    /// Bundle adjustment of the scanning family: outlier threshold in
    /// standard-layer pixels (also the pose refinement's pruning threshold
    /// at a measurement's own level), and the Huber width as a multiple of
    /// it.
    static constexpr double slam_ba_threshold = 2.0;
    static constexpr double slam_ba_huber_width = 1.0;
    /// Keyframes up to which the tracker adjusts all of them synchronously.
    static constexpr int slam_full_ba_keyframe_count = 4;
    /// Core keyframes of the asynchronous local adjustment.
    static constexpr int slam_ba_local_keyframe_count = 3;
    /// Scanning depth-filter mapper: keyframe batches a seed may live
    /// through after the one that made it.
    static constexpr int slam_endurable_keyframe_count = 3;
    /// Scanning depth-filter mapper: a new point is also looked for in the
    /// keyframes that overlap its reference keyframe.
    static constexpr bool slam_connect_with_previous = true;
    /// Scanning depth-filter mapper: runs the local adjustment the tracker
    /// prepares.
    static constexpr bool slam_bundle_adjustment = true;
    /// Scanning tracker: frames after the newest keyframe before an
    /// emergency keyframe may be made.
    static constexpr int slam_min_keyframe_interval = 5;
    /// Scanning tracker: keyframe-to-frame inliers below which a tracked
    /// frame in mode 2 becomes an emergency keyframe.
    static constexpr int slam_min_inlier_count_for_keyframe_addition = 25;
    /// Scanning tracker: mean pixel parallax to the newest keyframe that a
    /// new keyframe needs.
    static constexpr float slam_min_keyframe_parallax = 45.0f;
    /// Keyframe-to-frame matcher: matches, and observations left after the
    /// pose refinement, that a tracked frame needs.
    static constexpr int global_min_k2f_track_point_count = 8;
    /// Keyframe-to-frame matcher: the cell walk stops once the matches
    /// exceed this.
    static constexpr int slam_max_found_count = 180;
    /// Keyframe-to-frame matcher: keyframes (each placing more than 10
    /// points) after which point collection stops.
    static constexpr int slam_max_effective_keyframe_count = 10;
    /// SLAM map description: features reserved per described measurement
    /// and level.
    static constexpr int slam_feature_expectation_multiplier = 50;
  };
  /// Object and scene scanning.
  struct Object {
    /// Vocabulary build: most k-means reassignment rounds of one node.
    static constexpr int BOW_KMEANS_MAX_ITERATIONS = 100;
    /// Keyframe database verification: descriptor matches a candidate needs
    /// before a fundamental matrix is estimated.
    static constexpr int BOW_VERIFY_MIN_MATCHES = 13;
    /// Keyframe database verification: inliers (or, in the word mode,
    /// shared descriptors) a candidate needs to be verified.
    static constexpr int BOW_VERIFY_MIN_INLIERS = 13;
    /// Keyframe database verification: RANSAC of the fundamental matrix.
    static constexpr double BOW_RANSAC_THRESHOLD = 7.0;
    static constexpr double BOW_RANSAC_CONFIDENCE = 0.95;
    static constexpr int BOW_RANSAC_MAX_ITERATIONS = 1000;
    /// RANSAC inliers a localisation against a map needs.
    static constexpr int object_min_ransac_inlier_count = 20;
    /// Verification of a fresh pose: found points it needs.
    static constexpr int object_min_verification_mappoint_count = 30;
  };
  /// Visual odometry.
  struct VisualOdometry {
    /// Seed grid cells of the mapping threads, in standard-layer pixels.
    static constexpr int vo_cell_width = 16;
    static constexpr int vo_cell_height = 16;
    /// Most depth-filter seeds a mapping thread keeps alive.
    static constexpr int vo_max_lavar_count = 350;
    /// Epipolar segments shorter than this (pixels) are searched around
    /// their midpoint.
    static constexpr float vo_min_epipolar_search_line = 2.0f;
    /// Edge seeds: least |cos| between the segment and the warped gradient.
    static constexpr float vo_edge_epipolar_search_min_cos_angle = 0.7f;
    /// Fixed residual scale in pixels of the later pose-refinement
    /// iterations.
    static constexpr double vo_pose_user_sigma = 0.85;
    /// Visual-inertial map tracker: keyframes, each placing more than 10
    /// points, after which point collection stops.
    static constexpr int vo_max_effective_keyframe_count = 8;
    /// Frames after the last keyframe from which a thin frame becomes a
    /// keyframe; half of it (integer) spaces emergency tests after a fake
    /// keyframe.
    static constexpr int vo_min_keyframe_interval = 5;
    /// Inliers below which a frame that far from the last keyframe becomes one.
    static constexpr int vo_min_inlier_count_for_keyframe_addition = 50;
    /// Inliers below which a frame is an emergency (a fake keyframe follows).
    static constexpr int vo_emergency_inlier_count = 25;
    /// Most fake keyframes a map holds.
    static constexpr int vo_max_fake_frame_count = 7;
    /// Angle (degrees) between the published and the sensor's vertical
    /// above which the gravity compensation starts a new interpolation.
    static constexpr float vo_min_compensation_angle = 5.0f;
  };
  /// The anchor mode.
  struct AnchorMode {
    /// Keyframes the anchor mode's working map holds; the one farthest from
    /// the camera leaves beyond.
    static constexpr int zavor_max_keyframe_count = 15;
    /// Most anchors one frame publishes: the trackable limit less the
    /// status and camera entries.
    static constexpr int zavor_max_published_anchors = 98;
    /// Squared normalised distance within which a map point gives an
    /// anchor its depth.
    static constexpr float zavor_depth_search_bound = 0.0025f;
    /// Depths (and local depths) below this are treated as none.
    static constexpr float zavor_min_depth = 1e-6f;
    /// Smallest determinant of a reference-view rotation block.
    static constexpr float zavor_min_pose_determinant = 0.5f;
    /// Texture measure: grid and the corner count that counts as full.
    static constexpr int zavor_textureness_rows = 8;
    static constexpr int zavor_textureness_cols = 6;
    static constexpr int zavor_textureness_corner_count = 100;
    /// Largest angle (degrees) between the optical axis and the bootstrap
    /// pose's that still counts as trackable.
    static constexpr float zavor_trackable_angle = 60.0f;
  };
  /// Process-wide settings.
  struct Global {
    /// Default seed of every random engine a component owns.
    static constexpr uint32_t RANDOM_SEED = 20170101u;
    /// Most frames one recorded-frames file holds.
    static constexpr int MAX_RECORDED_FRAMES = 2000;
    /// Folder below the system's temporary directory that receives the
    /// recorded-frames files when the caller names no directory.
    static constexpr const char* RECORDED_FRAMES_DIRECTORY = "OrvexRecordedFrames";
    /// Pose jitter filter: process noise of its random walk (times I).
    static constexpr double KALMAN_PROCESS_NOISE = 1e-4;
    /// Pose jitter filter: measurement noise (times I).
    static constexpr double KALMAN_MEASUREMENT_NOISE = 0.002;
    /// Pose jitter filter: covariance when (re)started at a pose (times I).
    static constexpr double KALMAN_INITIAL_COVARIANCE = 0.001;
    /// Focal length, as a fraction of the image width, of a camera that has
    /// no calibration row for its frame size.
    static constexpr double DEFAULT_FOCAL_LENGTH_FACTOR = 0.8125;
    /// Code reader: scan lines of a linear (1-D) code that must decode to
    /// the same text before the barcode library reports it.
    static constexpr int CODE_MIN_LINE_COUNT = 4;
    /// Code reader: consecutive scans without the published code after
    /// which it is withdrawn (one scan of each crop orientation).
    static constexpr int CODE_MISSES_TO_WITHDRAW = 2;
    /// Code reader: reads of the same linear code, with at most one scan
    /// between them, before it is published.
    static constexpr int LINEAR_CODE_READS_TO_PUBLISH = 2;
    /// Stored QR codes: most match count of a code per sample image it holds
    /// (COMPR_SIZ times this settles the ranking of its samples).
    static constexpr unsigned QR_COUNT_PER_IMAGE = 100;
    /// Stored QR codes: gain of the later samples' counts over their
    /// predecessors' above which one image test re-ranks the samples.
    static constexpr unsigned QR_RERANK_GAIN = 10;
    /// Stored QR codes: least popularity of a code found again before it can
    /// become the one a full store replaces next.
    static constexpr unsigned QR_MIN_POPULARITY = 6;
    /// Longest wait, in milliseconds, for the user's answer to the
    /// camera-access request when the camera starts.
    static constexpr int CAMERA_ACCESS_WAIT_MS = 30000;
    /// SLAM maps: keyframes a point may wait for more observers, less the
    /// three the cull adds.
    static constexpr int global_endurable_keyframe_count = 5;
    /// Depth-filter seeds: frames a seed may live after its source keyframe.
    static constexpr int global_endurable_frame_count = 300;
    /// Depth-filter seeds converge when their deviation falls below the
    /// inverse-depth range over this.
    static constexpr float global_range_constant = 100.0f;
    /// Most steps of one epipolar walk.
    static constexpr int global_max_epipolar_test = 100;
    /// Grid cells of a mapper's plain extraction, in standard-layer pixels.
    static constexpr int global_cell_width = 16;
    static constexpr int global_cell_height = 16;
    /// SLAM maps: largest absolute coordinate a kept point may have.
    static constexpr float global_mappoint_max_range = 100.0f;
    /// A first keyframe needs more grid keypoints than this.
    static constexpr int global_featureless_threshold = 10;
    /// Visual-inertial map tracker: keyframes the working map keeps.
    static constexpr int global_max_keyframe_count = 15;
    /// Map object pool of the SLAM family: map points and depth seeds (the
    /// instant mode's keyframes: three times global_max_keyframe_count;
    /// extended image tracking's: global_max_keyframe_count x 3 / 2), and
    /// the SLAM mode's keyframes (the pool holds half as many again).
    static constexpr int global_max_mappoint_count = 3000;
    static constexpr int global_max_larva_count = 1000;
    static constexpr int global_max_keyframe_count_for_slam = 100;
    /// Frame-to-frame alignment: reference points each level needs.
    static constexpr int global_min_f2f_track_point_count = 8;
    /// Reference points the anchor mode's frame-to-frame alignment takes of
    /// its shuffled list; 0 takes them all.
    static constexpr int global_max_f2f_try_count = 0;
    /// Frame-to-frame alignment: bits of the fixed-point bilinear weights.
    static constexpr int global_f2f_fixed_pointing_precision = 8;
    /// Map tracking: misses after which a candidate or temporary point goes,
    /// and after which a map point is dropped.
    static constexpr int global_novice_remove_penalty = 10;
    static constexpr int global_intermediate_remove_penalty = 15;
    /// Map tracking: finds after which a map point is established.
    static constexpr int global_pro_debut_score = 10;
    /// Keyframe spacing, as a fraction of the scene depth.
    static constexpr float global_min_keyframe_distance = 0.12f;
    /// Panorama keyframe rule: inliers that make a keyframe within the
    /// spacing box unnecessary, and the frames that must pass since the last
    /// keyframe before another is due.
    static constexpr int global_min_inlier_count_for_keyframe_addition = 40;
    static constexpr int global_min_frame_interval_for_keyframe_addition = 20;
    /// Extended image tracking: candidates of the mapping thread above which
    /// the visual-odometry tracker takes over.
    static constexpr int global_candidate_count_for_transition = 20;
    /// Map tracking: misses after which an established point is dropped.
    static constexpr int global_pro_remove_penalty = 30;
    /// Visual-odometry pose: cut-off of the later iterations (0: none).
    static constexpr float global_pose_user_sigma = 0.0f;
  };
};

}  // namespace orvexAR
