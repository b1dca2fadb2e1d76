#ifndef VELA_ORBVISIBILITY_H
#define VELA_ORBVISIBILITY_H

// Read before anything else in every translation unit that uses the runtime
// library (a forced include of the library's targets).
//
// Templates the runtime library exports are instantiated on the ORB's
// memory stream: the buffers of the data path and their process-wide
// factory (BufferBase<cdrMemoryStream>, GlobalFactory of it). An instance
// is only as visible as its arguments, and under -fvisibility=hidden a
// class of the ORB's headers counts as hidden, which would give the library
// and each module a factory of their own. Declared here with default
// visibility before the ORB's headers, the stream keeps those instances one
// per process.
class __attribute__((visibility("default"))) cdrMemoryStream;

#endif
