#ifndef PLINTH_EXPORT_H
#define PLINTH_EXPORT_H

// The library is built with hidden visibility; what a program or a loaded
// module may call is marked with PLINTH_API.
#define PLINTH_API __attribute__((visibility("default")))

#endif
