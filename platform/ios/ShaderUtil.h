#pragma once
// OpenGL ES shader helpers for applications that draw the camera background
// and their augmentations: compiling a shader, linking a program and
// reporting pending GL errors. Failures print GL's info log on standard
// output (untagged lines) and return 0; nothing is thrown.
//
// Threading: every call needs a current OpenGL ES context on the calling
// thread and uses only that context.

namespace orvexAR {

struct ShaderUtil {
  /// Compiles vertexSource and fragmentSource and links them into a new
  /// program; the name of the linked program (both shaders stay attached),
  /// or 0 when a shader does not compile, the program cannot be made or it
  /// does not link ("Could not link program:\n<log>\n"). Shaders that no
  /// program keeps are deleted.
  static unsigned int createProgram(char const* vertexSource, char const* fragmentSource);
  /// Compiles source as a shader of shaderType (GL_VERTEX_SHADER or
  /// GL_FRAGMENT_SHADER); its name, or 0 for a null source, when no shader
  /// can be made or it does not compile ("Could not compile shader
  /// <type>:\n<log>\n" when GL gives a log; the shader is deleted).
  static unsigned int loadShader(unsigned int shaderType, char const* source);
  /// Prints "after <operation>() glError (0x<code>)" for every pending GL
  /// error, which clears them.
  static void checkGlError(char const* operation);
};

}  // namespace orvexAR
