#pragma once
// Triangle mesh of the surface being mapped, ready for an indexed draw.

#include <orvexAR/Export.h>

namespace orvexAR {

class ORVEX_API SurfaceMesh {
 public:
  virtual ~SurfaceMesh() = default;
  virtual int getVertexCount() = 0;
  /// Three indices per triangle.
  virtual int getIndexCount() = 0;
  /// 3 floats (world x, y, z) per vertex.
  virtual float* getVertexBuffer() = 0;
  virtual unsigned short* getIndexBuffer() = 0;
};

}  // namespace orvexAR
