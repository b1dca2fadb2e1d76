/*
 * Supplies the default configuration as a flat table of text in which names and values alternate,
 * together with the library's name, its version and the ORB's name as constants of their own. The
 * private character arrays hold the text that is needed more than once; the exported pointers and
 * the table entries both point into them, so the two cannot disagree. Nothing here runs or
 * changes: all of it is constant data with static lifetime, and the code that reads a value
 * converts it from text.
 */
#include <vela/detail/DefaultConfiguration.h>

namespace
{
  // Arrays rather than pointers, so that the table below is filled at
  // compile time and never depends on the order of static initialisation.
  constexpr char kCorbelName[] = "Corbel-1.1.2";
  // The name above spells this number out again, so a new version means editing both strings;
  // config.version and corbel.version in the table follow this one.
  constexpr char kCorbelVersion[] = "1.1.2";
  constexpr char kCorbaName[] = "omniORB";
}

// A const object at namespace scope is local to its source file unless an earlier declaration
// makes it extern, so the include has to stay ahead of these definitions.
const char* const corbel_name = kCorbelName;
const char* const corbel_version = kCorbelVersion;
const char* const corba_name = kCorbaName;

// Entries go in pairs, and the closing pair stays last. A comma forgotten between two literals
// still compiles: the compiler joins them into one string, and each later name and value swap
// places. Some values repeat a fallback in Manager::initManager and should change with it:
// timer.tick "0.1" is its TimeValue(0, 100000), and manager.auto_shutdown_duration "10.0" its
// TimeValue(10, 0).
const char* const manager_defaults[] = {
  "config.version",                      kCorbelVersion,
  "corbel.name",                         kCorbelName,
  "corbel.version",                      kCorbelVersion,
  "manager.instance_name",               "manager",
  "manager.name",                        "manager",
  "manager.naming_formats",              "%h.host_cxt/%n.mgr",
  "manager.pid",                         "",
  "manager.refstring_path",              "/var/log/rtcmanager.ref",
  "os.name",                             "",
  "os.release",                          "",
  "os.version",                          "",
  "os.arch",                             "",
  "os.hostname",                         "",
  "logger.enable",                       "YES",
  "logger.file_name",                    "./rtc%p.log",
  "logger.date_format",                  "%b %d %H:%M:%S.%Q",
  "logger.log_level",                    "INFO",
  "logger.stream_lock",                  "NO",
  "logger.master_logger",                "",
  "module.conf_path",                    "",
  "module.load_path",                    "",
  "naming.enable",                       "YES",
  "naming.type",                         "corba",
  "naming.formats",                      "%h.host_cxt/%n.rtc",
  "naming.update.enable",                "YES",
  "naming.update.interval",              "10.0",
  "timer.enable",                        "YES",
  "timer.tick",                          "0.1",
  "corba.args",                          "",
  "corba.endpoint",                      "",
  "corba.id",                            kCorbaName,
  "corba.nameservers",                   "localhost",
  "corba.master_manager",                "localhost:2810",
  "corba.nameservice.replace_endpoint",  "NO",
  "exec_cxt.periodic.type",              "PeriodicExecutionContext",
  "exec_cxt.periodic.rate",              "1000",
  "exec_cxt.evdriven.type",              "EventDrivenExecutionContext",
  "manager.modules.load_path",           "./",
  "manager.modules.abs_path_allowed",    "YES",
  "manager.is_master",                   "NO",
  "manager.corba_servant",               "YES",
  "manager.shutdown_on_nortcs",          "YES",
  "manager.shutdown_auto",               "YES",
  "manager.auto_shutdown_duration",      "10.0",
  "manager.command",                     "compd",
  "manager.supported_languages",         "C++, Python, Java",
  "manager.modules.C++.manager_cmd",     "compd",
  "manager.modules.C++.profile_cmd",     "compprof",
  "manager.modules.C++.suffixes",        "so",
  "manager.modules.C++.load_paths",      "./",
  "manager.modules.Python.manager_cmd",  "compd_python",
  "manager.modules.Python.profile_cmd",  "compprof_python",
  "manager.modules.Python.suffixes",     "py",
  "manager.modules.Python.load_paths",   "./",
  "manager.modules.Java.manager_cmd",    "compd_java",
  "manager.modules.Java.profile_cmd",    "compprof_java",
  "manager.modules.Java.suffixes",       "class",
  "manager.modules.Java.load_paths",     "./",
  "sdo.service.provider.enabled_service", "ALL",
  "sdo.service.consumer.enabled_service", "ALL",
  "", "",
};
