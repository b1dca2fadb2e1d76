#include <plinth/Logstream.h>

namespace plinth
{
  // The one instantiation for char in the process: its static lock flag and
  // record lock live here, and every library and module uses these.
  template class log_streambuf<char>;
  template class log_stream<char>;
}
