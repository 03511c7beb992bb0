/*
 * Gives features temporary map points that hold their position on the camera's unit plane. Pixels
 * are first brought from the feature's pyramid level to the standard layer, the resolution at
 * which they are unprojected. The same pointer goes into the output list and into the feature, so
 * once the caller deletes the points, the features' references dangle until they are overwritten.
 */
#include "features/records/MappointsFromFeatures.h"

#include "features/records/Feature.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/image/GrayImage.h"

namespace orvexAR {

void generateMappointsFromFeatures(std::vector<Mappoint*>& points, Camera* camera, Frame* frame,
                                   std::vector<Feature*>& features) {
  // Leaves earlier `mappoint` references as they were.
  if (features.empty() || camera == nullptr || frame == nullptr) return;
  const int standardIndex = frame->getStandardLayerCount();
  const GrayImage* standard = frame->getLayer(standardIndex);
  if (standard == nullptr) return;
  const float standardWidth = static_cast<float>(standard->getWidth());
  const float standardHeight = static_cast<float>(standard->getHeight());

  // Layer sizes are fetched again only when the level changes from one
  // feature to the next; features need not be sorted by level.
  int level = -1;
  const GrayImage* layer = nullptr;
  for (Feature* feature : features) {
    if (feature == nullptr) continue;
    if (static_cast<int>(feature->level) != level || layer == nullptr) {
      level = feature->level;
      layer = frame->getLayer(level);
    }
    if (layer == nullptr || layer->getWidth() <= 0 || layer->getHeight() <= 0) {
      // Cleared so that the feature does not keep a reference from an earlier call.
      feature->mappoint = nullptr;
      continue;
    }
    // With a 320-pixel-wide layer and a 640-pixel-wide standard layer, x = 100 becomes 100 / 320 *
    // 640 = 200. Using real layer widths avoids assuming an exact factor of two.
    const float u = (static_cast<float>(feature->x) / static_cast<float>(layer->getWidth())) * standardWidth;
    const float v = (static_cast<float>(feature->y) / static_cast<float>(layer->getHeight())) * standardHeight;
    float unitX = 0.0f;
    float unitY = 0.0f;
    camera->unproject(unitX, unitY, u, v);
    Mappoint* point = new Mappoint(unitX, unitY, u, v, 1.0f);
    // Appended behind whatever the list already holds, so indices match the features only if the
    // list started empty and no feature was skipped.
    points.push_back(point);
    feature->mappoint = point;
  }
}

}  // namespace orvexAR
