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

// The proof, in a module, that it was compiled this way: every unit that
// includes this header defines the marker (weak, so the definitions of all
// units merge; default visibility, so -fvisibility=hidden keeps it in the
// module's symbol table). The module manager looks for it in the module
// file itself before it runs the module's init function, and refuses a
// module without it.
extern "C" __attribute__((visibility("default"), weak)) const char vela_orb_visibility_marker = 1;

#endif
