#ifndef VELA_EXPORT_H
#define VELA_EXPORT_H

// The runtime library is built with hidden visibility; the framework classes
// and the init functions that programs and modules use are marked VELA_API.
#define VELA_API __attribute__((visibility("default")))

#endif
