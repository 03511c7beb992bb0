#pragma once
// Symbol visibility of the AR library. Everything is hidden by default;
// the public interfaces and the flat functions are marked ORVEX_API.

#define ORVEX_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define ORVEX_EXTERN_C extern "C"
#else
#define ORVEX_EXTERN_C
#endif
