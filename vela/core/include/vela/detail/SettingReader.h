#ifndef VELA_SETTINGREADER_H
#define VELA_SETTINGREADER_H

#include <functional>
#include <string>

namespace RTC
{
  //! A key of the manager's configuration, read afresh at each call under
  //! the configuration's lock ("" when there is none). The manager, which
  //! owns the configuration, hands one to the layers below it.
  typedef std::function<std::string(const std::string& key)> SettingReader;
}

#endif
