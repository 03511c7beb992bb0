// OpenGL ES shader helpers for applications (the C++ ShaderUtil), taking
// their texts as strings of the object runtime. Every method needs a
// current OpenGL ES context on the calling thread. Manual reference
// counting: nothing is retained or returned owned.

#import <Foundation/NSObject.h>

@class NSString;

@interface OvxShaderUtil : NSObject
/// The linked program of the two sources, or 0 (a nil source gives 0).
+ (unsigned int)createProgram:(NSString*)vertexSource fragment:(NSString*)fragmentSource;
/// The compiled shader of shaderType (GL_VERTEX_SHADER or
/// GL_FRAGMENT_SHADER), or 0.
+ (unsigned int)loadShader:(unsigned int)shaderType source:(NSString*)source;
/// Prints every pending GL error after the named operation.
+ (void)checkGlError:(NSString*)operation;
@end
