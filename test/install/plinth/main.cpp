// Reads a configuration file with the installed portability library and
// checks what it got.
#include <plinth/Properties.h>
#include <plinth/StringUtil.h>

#include <fstream>
#include <iostream>

// The sample file is loaded over a preset default, and the run succeeds only if path, rate and
// logger switch all match.
int main()
{
  // Relative to the working directory, so start the program from the parent of plinth.
  std::ifstream in("plinth/sample.conf");
  if (!in)
    {
      std::cerr << "cannot open plinth/sample.conf\n";
      return 1;
    }
  plinth::Properties conf;
  conf.setDefault("exec_cxt.periodic.rate", "1000");
  conf.load(in);

  const std::string& path = conf.getProperty("manager.modules.load_path");
  std::cout << "manager.modules.load_path: " << path << std::endl;

  int rate = 0;
  // The rate must be the file's 500, not the default 1000.
  bool ok = path == "./, /usr/lib/vela" &&
            plinth::stringTo(rate, conf["exec_cxt.periodic.rate"].c_str()) && rate == 500 &&
            plinth::toBool(conf["logger.enable"], "YES", "NO", false);
  if (!ok)
    {
      std::cerr << "unexpected configuration:\n" << conf;
      return 1;
    }
  return 0;
}
