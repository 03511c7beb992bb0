#import "platform/ios/objc/OvxShaderUtil.h"

#import <Foundation/NSString.h>

#include "platform/ios/ShaderUtil.h"

@implementation OvxShaderUtil

+ (unsigned int)createProgram:(NSString*)vertexSource fragment:(NSString*)fragmentSource {
  return orvexAR::ShaderUtil::createProgram([vertexSource UTF8String], [fragmentSource UTF8String]);
}

+ (unsigned int)loadShader:(unsigned int)shaderType source:(NSString*)source {
  return orvexAR::ShaderUtil::loadShader(shaderType, [source UTF8String]);
}

+ (void)checkGlError:(NSString*)operation {
  const char* name = [operation UTF8String];
  orvexAR::ShaderUtil::checkGlError(name != NULL ? name : "");
}

@end
