#ifndef VELA_ORBVISIBILITY_H
#define VELA_ORBVISIBILITY_H

// Optional: read before anything else in a translation unit (the library's
// own targets and the CMake package add it as a forced include; a module
// built any other way works without it).
//
// It declares the ORB's memory stream with default visibility before the
// ORB's headers, so that under -fvisibility=hidden the classes the data
// path instantiates on it (BufferBase<cdrMemoryStream> and its type
// information) keep default visibility too and match across shared
// objects. The process-wide factories do not depend on it: they live in
// the runtime library and are reached through functions it exports.
class __attribute__((visibility("default"))) cdrMemoryStream;

#endif
