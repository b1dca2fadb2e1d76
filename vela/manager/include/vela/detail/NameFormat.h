#ifndef VELA_NAMEFORMAT_H
#define VELA_NAMEFORMAT_H

#include <vela/Export.h>

#include <plinth/Properties.h>

#include <string>

namespace RTC
{
  /*!
   * Expands a name format: the names of components and managers in naming
   * services and the log file name are written this way.
   *
   * "%" followed by a format character stands for a property:
   *   %n instance_name   %t, %m type_name   %v version   %V vendor
   *   %c category        %i implementation_id
   *   %N instance_name without as many leading characters as
   *      implementation_id has (the instance number)
   * read from prop, and
   *   %h os.hostname     %M manager.name    %p manager.pid
   * read from the manager configuration. "%%" gives "%"; "%" before any
   * other character drops the "%"; a "%" at the end is dropped.
   *
   * With expandEnvironment set, "${NAME}" and "$(NAME)" (either closing
   * character ends either form; without one the rest of the format is the
   * name) give the value of the environment variable, or nothing when it is
   * not set; a "$" before anything else is kept. Without it "$" is an
   * ordinary character: formats that come from a remote request are
   * expanded this way, so a peer cannot read this process's environment.
   *
   * Properties are read with the writing index operator, as everywhere in
   * the manager: a key that is missing is added, empty, to the tree it was
   * read from. Commas and blanks pass through, so a list of formats
   * expands to a list of names.
   */
  VELA_API std::string formatName(const char* naming_format, plinth::Properties& prop,
                                  plinth::Properties& managerConfig, bool expandEnvironment = true);
}

#endif
