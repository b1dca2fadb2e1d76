/*
 * Converts between CosNaming names and plain vectors of (id, kind) string pairs, so that a test
 * can build a name from literals, take one apart again and compare or print the result.
 */
#ifndef VELA_NAMING_TEST_NAMEHELPERS_H
#define VELA_NAMING_TEST_NAMEHELPERS_H

#include <omniORB4/Naming.hh>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace naming_test
{
  // A name component as (id, kind), easy to compare and print.
  using Comp = std::pair<std::string, std::string>;
  using Comps = std::vector<Comp>;

  inline CosNaming::Name makeName(const Comps& comps)
  {
    CosNaming::Name name;
    // The sequence needs its length first; indexing does not make it grow.
    name.length(static_cast<CORBA::ULong>(comps.size()));
    for (CORBA::ULong i = 0; i < name.length(); ++i)
      {
        name[i].id = comps[i].first.c_str();
        name[i].kind = comps[i].second.c_str();
      }
    return name;
  }

  inline Comps comps(const CosNaming::Name& name)
  {
    Comps out;
    for (CORBA::ULong i = 0; i < name.length(); ++i)
      {
        out.emplace_back(name[i].id.in(), name[i].kind.in());
      }
    return out;
  }

  // For example, {{"a", "k"}, {"b", ""}} gives "(a|k)(b|)".
  inline std::string show(const Comps& comps)
  {
    std::string out;
    for (const Comp& c : comps)
      {
        out += "(" + c.first + "|" + c.second + ")";
      }
    return out;
  }
}

#endif
