// What the shared library exports: the zarvo:: names of these headers, and nothing of its insides.
#pragma once

#if defined(__GNUC__)
#define ZARVO_API __attribute__((visibility("default")))
#else
#define ZARVO_API
#endif
