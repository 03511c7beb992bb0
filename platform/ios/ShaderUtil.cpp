#include "platform/ios/ShaderUtil.h"

#include <GLES3/gl3.h>

#include <cstdio>
#include <vector>

namespace orvexAR {

namespace {

/// The info log of a shader or program, through the matching GL getters;
/// empty when GL reports none.
template <typename GetIv, typename GetLog>
std::vector<char> infoLog(GLuint object, GetIv getIv, GetLog getLog) {
  GLint length = 0;
  getIv(object, GL_INFO_LOG_LENGTH, &length);
  if (length <= 0) return {};
  std::vector<char> log(size_t(length) + 1, '\0');
  getLog(object, length, nullptr, log.data());
  return log;
}

}  // namespace

unsigned int ShaderUtil::loadShader(unsigned int shaderType, char const* source) {
  if (source == nullptr) return 0;
  const GLuint shader = glCreateShader(shaderType);
  if (shader == 0) return 0;
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled == GL_TRUE) return shader;
  const std::vector<char> log = infoLog(shader, glGetShaderiv, glGetShaderInfoLog);
  if (!log.empty()) std::printf("Could not compile shader %d:\n%s\n", int(shaderType), log.data());
  glDeleteShader(shader);
  return 0;
}

unsigned int ShaderUtil::createProgram(char const* vertexSource, char const* fragmentSource) {
  const GLuint vertexShader = loadShader(GL_VERTEX_SHADER, vertexSource);
  if (vertexShader == 0) return 0;
  const GLuint fragmentShader = loadShader(GL_FRAGMENT_SHADER, fragmentSource);
  if (fragmentShader == 0) {
    glDeleteShader(vertexShader);
    return 0;
  }
  const GLuint program = glCreateProgram();
  if (program == 0) {
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);
    return 0;
  }
  glAttachShader(program, vertexShader);
  checkGlError("glAttachShader");
  glAttachShader(program, fragmentShader);
  checkGlError("glAttachShader");
  glLinkProgram(program);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked == GL_TRUE) return program;
  const std::vector<char> log = infoLog(program, glGetProgramiv, glGetProgramInfoLog);
  if (!log.empty()) std::printf("Could not link program:\n%s\n", log.data());
  // Deleting the program detaches the shaders; marked for deletion, they go with it.
  glDeleteShader(vertexShader);
  glDeleteShader(fragmentShader);
  glDeleteProgram(program);
  return 0;
}

void ShaderUtil::checkGlError(char const* operation) {
  for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError())
    std::printf("after %s() glError (0x%x)\n", operation != nullptr ? operation : "",
                unsigned(error));
}

}  // namespace orvexAR
