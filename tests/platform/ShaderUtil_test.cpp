// The shader utility on a headless OpenGL ES 3 context (Mesa's software
// renderer): compile failures with their log, programs that are not made,
// a linked program that draws a known colour, and the error report.

#include "platform/ios/ShaderUtil.h"

#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/support/HeadlessGL.h"

namespace orvexAR {
namespace {

// The #version line follows the opening parenthesis directly, because GLSL ES 3.00 requires that
// directive on the very first line, with not even a newline before it.
const char* const VERTEX_SHADER = R"(#version 300 es
in vec2 position;
void main() { gl_Position = vec4(position, 0.0, 1.0); }
)";

const char* const FRAGMENT_SHADER = R"(#version 300 es
precision mediump float;
out vec4 colour;
void main() { colour = vec4(1.0, 0.5, 0.25, 1.0); }
)";

// The assignment lacks its semicolon, so this source already fails to compile and never reaches
// the linker.
const char* const BROKEN_FRAGMENT_SHADER = R"(#version 300 es
precision mediump float;
out vec4 colour;
void main() { colour = vec4(1.0, 0.5, 0.25, 1.0) }
)";

// Compiles, but its output is not written by the vertex shader it needs.
const char* const UNLINKABLE_FRAGMENT_SHADER = R"(#version 300 es
precision mediump float;
in vec3 normalFromVertex;
out vec4 colour;
void main() { colour = vec4(normalFromVertex, 1.0); }
)";

class ShaderUtilTest : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no GL call runs without a
    // context.
    ASSERT_TRUE(m_gl.ok()) << m_gl.error();
    ASSERT_EQ(m_gl.version().rfind("OpenGL ES 3", 0), 0u) << m_gl.version();
  }

  /// Whether a program of this name exists in the context.
  static bool isProgram(unsigned int name) { return glIsProgram(name) == GL_TRUE; }

  test::HeadlessGLContext m_gl;
};

TEST_F(ShaderUtilTest, BrokenFragmentShaderGivesZeroAndItsLog) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(ShaderUtil::loadShader(GL_FRAGMENT_SHADER, BROKEN_FRAGMENT_SHADER), 0u);
  const std::string out = testing::internal::GetCapturedStdout();
  // 35632 is GL_FRAGMENT_SHADER (0x8B30) in decimal: the message prints the shader type as a
  // number.
  const std::string head = "Could not compile shader 35632:\n";
  ASSERT_EQ(out.rfind(head, 0), 0u) << out;
  // More than two characters must follow the heading, so a bare line end does not pass for a
  // compiler log.
  EXPECT_GT(out.size(), head.size() + 2) << "no log after the message";
  EXPECT_EQ(out.back(), '\n');
  // A failed compile is a shader status, not a GL error, so nothing may be pending here.
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(ShaderUtilTest, ProgramWithBrokenShaderIsNotMade) {
  // Names are handed out in order: the next program or shader name after a
  // failed createProgram shows whether it made a program.
  const GLuint before = glCreateProgram();
  // The probe program is not in use, so deleting it removes it at once and it cannot be mistaken
  // for a leftover in the scan below.
  glDeleteProgram(before);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ShaderUtil::createProgram(VERTEX_SHADER, BROKEN_FRAGMENT_SHADER), 0u);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("Could not compile shader 35632:\n", 0), 0u) << out;
  // The scan goes a few names past the probe, to catch both a program made after it and a vertex
  // shader that compiled before the fragment shader failed.
  for (GLuint name = 1; name < before + 8; ++name) {
    EXPECT_FALSE(isProgram(name)) << name;
    EXPECT_FALSE(glIsShader(name)) << "shader " << name << " left behind";
  }
  // Here the first of the two sources is the broken one, so the vertex stage fails.
  EXPECT_EQ(ShaderUtil::createProgram(BROKEN_FRAGMENT_SHADER, FRAGMENT_SHADER), 0u);
}

TEST_F(ShaderUtilTest, LinkFailureDeletesProgramAndShaders) {
  testing::internal::CaptureStdout();
  // Each shader compiles alone; the input without a matching vertex output is found only at
  // linking, so the output must start with the link message.
  EXPECT_EQ(ShaderUtil::createProgram(VERTEX_SHADER, UNLINKABLE_FRAGMENT_SHADER), 0u);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("Could not link program:\n", 0), 0u) << out;
  for (GLuint name = 1; name < 16; ++name) {
    // Both kinds are checked because GL keeps a deleted shader alive while it is attached to a
    // program: shader names vanish only once the shaders are deleted and no program holds them.
    EXPECT_FALSE(isProgram(name)) << name;
    EXPECT_FALSE(glIsShader(name)) << "shader " << name << " left behind";
  }
}

TEST_F(ShaderUtilTest, NullSourceGivesZero) {
  EXPECT_EQ(ShaderUtil::loadShader(GL_VERTEX_SHADER, nullptr), 0u);
  EXPECT_EQ(ShaderUtil::createProgram(nullptr, FRAGMENT_SHADER), 0u);
  // The vertex source is valid here, so the scan below also shows that no vertex shader is left
  // over when the fragment source is null.
  EXPECT_EQ(ShaderUtil::createProgram(VERTEX_SHADER, nullptr), 0u);
  for (GLuint name = 1; name < 8; ++name) EXPECT_FALSE(glIsShader(name)) << name;
}

TEST_F(ShaderUtilTest, LinkedProgramDrawsItsColour) {
  testing::internal::CaptureStdout();
  const GLuint program = ShaderUtil::createProgram(VERTEX_SHADER, FRAGMENT_SHADER);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(program, 0u);
  EXPECT_EQ(out, "");
  GLint attached = 0;
  glGetProgramiv(program, GL_ATTACHED_SHADERS, &attached);
  EXPECT_EQ(attached, 2);

  // An 8 x 8 colour target, one triangle pair over it.
  GLuint framebuffer = 0, renderbuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glGenRenderbuffers(1, &renderbuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  // Eight bits per channel fix the byte values expected below.
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 8, 8);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  glViewport(0, 0, 8, 8);
  // Clearing to zeros, alpha included, means that a pixel the draw missed cannot pass for the
  // shader's colour.
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  // As a strip, these four corners form two triangles, from vertices 0, 1, 2 and 1, 2, 3, which
  // together fill clip space and so the whole viewport.
  const GLfloat quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
  GLuint buffer = 0, vertexArray = 0;
  glGenVertexArrays(1, &vertexArray);
  glBindVertexArray(vertexArray);
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
  // The shader sets no location for the attribute, so the linker picks one; -1 would mean that the
  // program has no active attribute of this name.
  const GLint position = glGetAttribLocation(program, "position");
  ASSERT_GE(position, 0);
  glEnableVertexAttribArray(GLuint(position));
  // The null pointer is an offset of 0 into the buffer bound to GL_ARRAY_BUFFER, so the bind above
  // must come first. Stride 0 means tightly packed pairs, 8 bytes a vertex.
  glVertexAttribPointer(GLuint(position), 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glUseProgram(program);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  uint8_t pixel[4] = {};
  // The pixel's centre (3.5, 5.5) lies beyond the diagonal x + y = 8 that the triangles share, so
  // it is painted by the second one.
  glReadPixels(3, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  // 1.0, 0.5, 0.25 in 8 bits: 255, 128 (127.5 rounded), 64 (63.75 rounded).
  EXPECT_EQ(pixel[0], 255);
  // 127.5 may be stored as 127 or 128, hence the tolerance of 1.
  EXPECT_NEAR(pixel[1], 128, 1);
  EXPECT_NEAR(pixel[2], 64, 1);
  EXPECT_EQ(pixel[3], 255);

  glDeleteBuffers(1, &buffer);
  glDeleteVertexArrays(1, &vertexArray);
  glDeleteRenderbuffers(1, &renderbuffer);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteProgram(program);
}

TEST_F(ShaderUtilTest, CheckGlErrorPrintsAndClearsPendingError) {
  testing::internal::CaptureStdout();
  // With no error pending this must print nothing: the captured text is compared as a whole and
  // holds only the second call's line.
  ShaderUtil::checkGlError("nothing");
  glBindBuffer(0x1234, 0);  // not a buffer target: GL_INVALID_ENUM
  ShaderUtil::checkGlError("glBindBuffer");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "after glBindBuffer() glError (0x500)\n");
  // GL keeps an error flag until glGetError reads it, so a clean result here shows that
  // checkGlError consumed it.
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
}  // namespace orvexAR
