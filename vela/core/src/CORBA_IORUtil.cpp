#include <vela/detail/CORBA_IORUtil.h>

#include <cstddef>
#include <cstring>
#include <sstream>
#include <vector>

namespace
{
  using OctetSeq = _CORBA_Unbounded_Sequence_Octet;

  const char hexDigits[] = "0123456789abcdef";

  // 0..15 for a hexadecimal digit of either case, -1 for anything else.
  int hexValue(char c)
  {
    if (c >= '0' && c <= '9')
      {
        return c - '0';
      }
    if (c >= 'a' && c <= 'f')
      {
        return c - 'a' + 10;
      }
    if (c >= 'A' && c <= 'F')
      {
        return c - 'A' + 10;
      }
    return -1;
  }

  void putHex(std::ostream& out, CORBA::Octet o)
  {
    out << hexDigits[o >> 4] << hexDigits[o & 0x0f];
  }
}

namespace CORBA_IORUtil
{
  // The key line: the octets as text (printable ASCII as itself, the rest
  // as '.') and as hexadecimal digits, with their count.
  static void printKey(std::ostream& sstr, const CORBA::Octet* key, std::size_t len)
  {
    sstr << "       Object Key: \"";
    for (std::size_t i = 0; i < len; ++i)
      {
        const bool printable = key[i] >= 0x20 && key[i] <= 0x7e;
        sstr << (printable ? static_cast<char>(key[i]) : '.');
      }
    sstr << "\" = 0x";
    for (std::size_t i = 0; i < len; ++i)
      {
        putHex(sstr, key[i]);
      }
    sstr << "  (" << len << " bytes)\n";
  }

  // Splits an object key in the ORB's POA layout into the POA path ("root"
  // and the name of each POA below it, joined by '/') and the object id
  // (an offset into the key). False when the key is not in that layout.
  static bool parseOmniKey(const OctetSeq& key, std::string& path, std::size_t& idStart)
  {
    const std::size_t len = key.length();
    path = "root";
    if (len == 0 || (key[0] != 0xff && key[0] != 0xfe))
      {
        return false;
      }
    std::size_t i = 0;
    while (i < len && key[i] == 0xff)
      {
        const std::size_t start = ++i;
        while (i < len && key[i] != 0x00 && key[i] != 0xff && key[i] != 0xfe)
          {
            ++i;
          }
        if (i == len)
          {
            return false;
          }
        path += '/';
        path.append(reinterpret_cast<const char*>(key.get_buffer()) + start, i - start);
      }
    if (i == len)
      {
        return false;
      }
    if (key[i] == 0xfe)
      {
        // A transient POA: its marker and the 8 octets of its id.
        i += 9;
        if (i >= len)
          {
            return false;
          }
      }
    if (key[i] != 0x00)
      {
        return false;
      }
    idStart = i + 1;
    return true;
  }

  // The POA line of a key (which carries the key line of the object id), or
  // a BOA line for a key of 12 octets, or nothing. No end of line of its own.
  static void printOmniKey(std::ostream& sstr, const OctetSeq& key)
  {
    std::string path;
    std::size_t idStart = 0;
    if (parseOmniKey(key, path, idStart))
      {
        sstr << "       POA(" << path << ") ";
        printKey(sstr, key.get_buffer() + idStart, key.length() - idStart);
      }
    else if (key.length() == 12)
      {
        sstr << "BOA ";
        printKey(sstr, key.get_buffer(), key.length());
      }
  }

  bool toIOR(const char* iorstr, IOP::IOR& ior)
  {
    if (iorstr == nullptr)
      {
        return false;
      }
    const std::size_t len = std::strlen(iorstr);
    if (len < 4 || std::strncmp(iorstr, "IOR:", 4) != 0)
      {
        return false;
      }
    const std::size_t count = (len - 4) / 2;
    // Never empty, so that the stream gets a real buffer even for no octets.
    std::vector<CORBA::Octet> octets(count > 0 ? count : 1);
    const char* digits = iorstr + 4;
    for (std::size_t i = 0; i < count; ++i)
      {
        const int high = hexValue(digits[2 * i]);
        const int low = hexValue(digits[2 * i + 1]);
        if (high < 0 || low < 0)
          {
            return false;
          }
        octets[i] = static_cast<CORBA::Octet>((high << 4) | low);
      }

    // The stream checks every read against the end of the octets and
    // raises CORBA::MARSHAL past it.
    cdrMemoryStream stream(octets.data(), count);
    const CORBA::Boolean littleEndian = stream.unmarshalBoolean();
    stream.setByteSwapFlag(littleEndian);
    IOP::IOR decoded;
    decoded <<= stream;
    ior = decoded;
    return true;
  }

  bool toString(IOP::IOR& ior, std::string& iorstr)
  {
    cdrMemoryStream stream(CORBA::ULong(0), true);
    stream.marshalBoolean(omni::myByteOrder);
    ior >>= stream;

    const CORBA::Octet* data = static_cast<const CORBA::Octet*>(stream.bufPtr());
    const CORBA::ULong size = stream.bufSize();
    std::string text("IOR:");
    text.reserve(4 + 2 * static_cast<std::size_t>(size));
    for (CORBA::ULong i = 0; i < size; ++i)
      {
        text += hexDigits[data[i] >> 4];
        text += hexDigits[data[i] & 0x0f];
      }
    iorstr = text;
    return true;
  }

  bool replaceEndpoint(std::string& iorstr, const std::string& endpoint)
  {
    try
      {
        IOP::IOR ior;
        if (!toIOR(iorstr.c_str(), ior))
          {
            return false;
          }
        for (CORBA::ULong i = 0; i < ior.profiles.length(); ++i)
          {
            if (ior.profiles[i].tag != IOP::TAG_INTERNET_IOP)
              {
                continue;
              }
            IIOP::ProfileBody body;
            IIOP::unmarshalProfile(ior.profiles[i], body);
            body.address.host = endpoint.c_str();
            IOP::TaggedProfile encoded;
            IIOP::encodeProfile(body, encoded);
            ior.profiles[i].profile_data = encoded.profile_data;
          }
        std::string rewritten;
        toString(ior, rewritten);
        iorstr = rewritten;
        return true;
      }
    catch (...)
      {
        return false;
      }
  }

  std::string formatIORinfo(const char* iorstr)
  {
    IOP::IOR ior;
    toIOR(iorstr, ior);

    std::stringstream sstr;
    const char* typeId = ior.type_id.in();
    if (ior.profiles.length() == 0 && (typeId == nullptr || *typeId == '\0'))
      {
        sstr << "IOR is a nil object reference.\n";
        if (iorstr != nullptr)
          {
            sstr << iorstr << "\n";
          }
        return sstr.str();
      }

    sstr << "IOR information\n";
    sstr << "  Type ID: \"" << typeId << "\"\n";
    sstr << "  Profiles:\n";
    for (CORBA::ULong i = 0; i < ior.profiles.length(); ++i)
      {
        const IOP::TaggedProfile& profile = ior.profiles[i];
        sstr << "    " << (i + 1) << ". ";
        if (profile.tag == IOP::TAG_INTERNET_IOP)
          {
            IIOP::ProfileBody body;
            IIOP::unmarshalProfile(profile, body);
            sstr << "IIOP " << static_cast<int>(body.version.major) << "."
                 << static_cast<int>(body.version.minor) << " " << body.address.host.in() << " "
                 << body.address.port << "\n";
            printOmniKey(sstr, body.object_key);
            printKey(sstr, body.object_key.get_buffer(), body.object_key.length());
            sstr << "\n";
          }
        else if (profile.tag == IOP::TAG_MULTIPLE_COMPONENTS)
          {
            IOP::MultipleComponentProfile components;
            IIOP::unmarshalMultiComponentProfile(profile, components);
            sstr << "Multiple Component Profile \n";
          }
        else
          {
            sstr << "Unrecognised profile tag: 0x" << std::hex << profile.tag << std::dec << "\n";
          }
      }
    return sstr.str();
  }

  std::string addresses(CORBA::Object_ptr obj)
  {
    if (CORBA::is_nil(obj))
      {
        return "";
      }
    std::string text;
    omniIOR* ior = obj->_PR_getobj()->_getIOR();
    try
      {
        const IOP::TaggedProfileList& profiles = ior->iopProfiles();
        for (CORBA::ULong i = 0; i < profiles.length(); ++i)
          {
            if (profiles[i].tag != IOP::TAG_INTERNET_IOP)
              {
                continue;
              }
            IIOP::ProfileBody body;
            IIOP::unmarshalProfile(profiles[i], body);
            text += (text.empty() ? "" : ", ") + std::string(body.address.host.in()) + ":" +
                    std::to_string(body.address.port);
          }
      }
    catch (...)
      {
        // A profile that does not decode names no address.
      }
    ior->release();
    return text;
  }
} // namespace CORBA_IORUtil
