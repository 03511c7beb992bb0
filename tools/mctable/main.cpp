// Prints the marching-cubes case table as C++ source, eight entries a line.
#include <cstdio>

#include "tools/mctable/MarchingCubeTableGenerator.h"

int main() {
  const auto table = orvexAR::mctable::buildTable();
  int triangles = 0;
  std::printf("const uint64_t kCaseTable[256] = {\n");
  for (int k = 0; k < 256; ++k) {
    triangles += static_cast<int>(table[k].size());
    std::printf("%s0x%llx%s", k % 4 == 0 ? "    " : " ",
                static_cast<unsigned long long>(orvexAR::mctable::pack(table[k])),
                k % 4 == 3 ? ",\n" : ",");
  }
  std::printf("};\n// %d triangles\n", triangles);
  return 0;
}
