// Helpers shared by the data-type tests: marshalling a value into bytes in a
// chosen byte order, reading it back, and rendering a TypeCode as text.
#ifndef VELA_IDL_TEST_DATATYPESTESTSUPPORT_H
#define VELA_IDL_TEST_DATATYPESTESTSUPPORT_H

#include <omniORB4/CORBA.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace datatypes_test
{
  using Bytes = std::vector<CORBA::Octet>;

  // Marshals value into a fresh stream of the given byte order, after
  // `prefix` 4-byte words (each 0), and returns the whole stream. The stream
  // clears its memory so that padding bytes compare equal.
  template <class T>
  Bytes encode(const T& value, bool littleEndian, int prefix = 0)
  {
    cdrMemoryStream s(0, true);
    s.setByteSwapFlag(littleEndian);
    for (int i = 0; i < prefix; ++i)
      {
        CORBA::ULong(0) >>= s;
      }
    value >>= s;
    auto* p = static_cast<const CORBA::Octet*>(s.bufPtr());
    return Bytes(p, p + s.bufSize());
  }

  // A readable stream over a copy of bytes in the given byte order. The
  // copy starts at an 8-aligned position, as a received datum does.
  inline void fill(cdrMemoryStream& s, const Bytes& bytes, bool littleEndian)
  {
    s.setByteSwapFlag(littleEndian);
    s.put_octet_array(bytes.data(), static_cast<int>(bytes.size()));
    s.rewindInputPtr();
  }

  // True while at least one unread byte is left.
  inline bool hasMore(cdrMemoryStream& s)
  {
    return s.checkInputOverrun(1, 1);
  }

  // Unmarshals a T from bytes (after `prefix` words) and checks that it
  // used every byte; marshalling the result again must give the same bytes.
  template <class T>
  void expectRoundTrip(const Bytes& bytes, bool littleEndian, int prefix = 0)
  {
    cdrMemoryStream in(0, true);
    fill(in, bytes, littleEndian);
    for (int i = 0; i < prefix; ++i)
      {
        CORBA::ULong skip;
        skip <<= in;
      }
    T back{};
    back <<= in;
    EXPECT_FALSE(hasMore(in)) << "bytes left after the value";
    EXPECT_EQ(encode(back, littleEndian, prefix), bytes);
  }

  // Reads an unsigned integer of `width` bytes at `offset` in the given
  // byte order.
  inline std::uint64_t readUnsigned(const Bytes& b, std::size_t offset, std::size_t width,
                                    bool littleEndian)
  {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i)
      {
        std::size_t at = littleEndian ? offset + width - 1 - i : offset + i;
        v = (v << 8) | b.at(at);
      }
    return v;
  }

  inline double readDouble(const Bytes& b, std::size_t offset, bool littleEndian)
  {
    std::uint64_t bits = readUnsigned(b, offset, 8, littleEndian);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }

  inline float readFloat(const Bytes& b, std::size_t offset, bool littleEndian)
  {
    auto bits = static_cast<std::uint32_t>(readUnsigned(b, offset, 4, littleEndian));
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }

  // --- Layouts: a table of values and the items expected in their encoding

  enum class W
  {
    U8,
    U16,
    U32,
    F32,
    F64
  };

  // One item expected at an offset of the encoded value.
  struct Field
  {
    std::size_t offset;
    W width;
    double value;
  };

  struct LayoutCase
  {
    std::string name;
    std::size_t size;
    std::vector<Field> fields;
    std::function<Bytes(bool)> encode;
    std::function<void(const Bytes&, bool)> roundTrip;
  };

  // `prefix` 4-byte words come before the value in the stream; offsets and
  // size count from the start of the stream.
  template <class T>
  LayoutCase layout(std::string name, const T& value, std::size_t size, std::vector<Field> fields,
                    int prefix = 0)
  {
    return {std::move(name), size, std::move(fields),
            [value, prefix](bool le) { return encode(value, le, prefix); },
            [prefix](const Bytes& b, bool le) { expectRoundTrip<T>(b, le, prefix); }};
  }

  inline double valueAt(const Bytes& b, const Field& f, bool le)
  {
    switch (f.width)
      {
      case W::U8:
        return static_cast<double>(readUnsigned(b, f.offset, 1, le));
      case W::U16:
        return static_cast<double>(readUnsigned(b, f.offset, 2, le));
      case W::U32:
        return static_cast<double>(readUnsigned(b, f.offset, 4, le));
      case W::F32:
        return readFloat(b, f.offset, le);
      case W::F64:
        return readDouble(b, f.offset, le);
      }
    return 0;
  }

  // Encodes each case in both byte orders, checks its size and items, and
  // reads it back.
  inline void expectLayouts(const std::vector<LayoutCase>& cases)
  {
    for (const auto& c : cases)
      {
        for (bool le : {true, false})
          {
            SCOPED_TRACE(c.name + (le ? ", little-endian" : ", big-endian"));
            const Bytes bytes = c.encode(le);
            EXPECT_EQ(bytes.size(), c.size);
            if (bytes.size() != c.size)
              {
                continue;
              }
            for (const auto& f : c.fields)
              {
                EXPECT_EQ(valueAt(bytes, f, le), f.value) << "at offset " << f.offset;
              }
            c.roundTrip(bytes, le);
          }
      }
  }

  // Short text for a TypeCode used as a member or element type: the
  // primitive's name, "sequence<...>", or the type name taken from the
  // repository ID (the whole ID when it is not of the form "IDL:RTC/N:1.0").
  inline std::string typeRef(CORBA::TypeCode_ptr tc)
  {
    switch (tc->kind())
      {
      case CORBA::tk_short:
        return "short";
      case CORBA::tk_long:
        return "long";
      case CORBA::tk_ushort:
        return "ushort";
      case CORBA::tk_ulong:
        return "ulong";
      case CORBA::tk_float:
        return "float";
      case CORBA::tk_double:
        return "double";
      case CORBA::tk_boolean:
        return "boolean";
      case CORBA::tk_char:
        return "char";
      case CORBA::tk_wchar:
        return "wchar";
      case CORBA::tk_octet:
        return "octet";
      case CORBA::tk_string:
        return tc->length() == 0 ? "string" : "bounded string";
      case CORBA::tk_wstring:
        return tc->length() == 0 ? "wstring" : "bounded wstring";
      case CORBA::tk_sequence:
        {
          CORBA::TypeCode_var content = tc->content_type();
          return (tc->length() == 0 ? "sequence<" : "bounded sequence<") + typeRef(content) + ">";
        }
      case CORBA::tk_struct:
      case CORBA::tk_enum:
      case CORBA::tk_alias:
        {
          std::string id = tc->id();
          const std::string head = "IDL:RTC/", tail = ":1.0";
          if (id.size() > head.size() + tail.size() && id.compare(0, head.size(), head) == 0 &&
              id.compare(id.size() - tail.size(), tail.size(), tail) == 0)
            {
              std::string name = id.substr(head.size(), id.size() - head.size() - tail.size());
              if (name == tc->name())
                {
                  return name;
                }
            }
          return id + "/" + tc->name();
        }
      default:
        return "kind " + std::to_string(static_cast<int>(tc->kind()));
      }
  }

  // Full text of a declared type: "Name{member:type ...}" for a struct,
  // "Name{A B C}" for an enum, "Name=content" for an alias. `head` names the
  // type itself and `ref` renders the types it refers to.
  template <class Ref>
  std::string describeWith(CORBA::TypeCode_ptr tc, std::string head, Ref ref)
  {
    std::string out = std::move(head);
    switch (tc->kind())
      {
      case CORBA::tk_struct:
      case CORBA::tk_enum:
        {
          out += "{";
          for (CORBA::ULong i = 0; i < tc->member_count(); ++i)
            {
              if (i > 0)
                {
                  out += " ";
                }
              out += tc->member_name(i);
              if (tc->kind() == CORBA::tk_struct)
                {
                  CORBA::TypeCode_var m = tc->member_type(i);
                  out += ":" + ref(m.in());
                }
            }
          out += "}";
          break;
        }
      case CORBA::tk_alias:
        {
          CORBA::TypeCode_var content = tc->content_type();
          out += "=" + ref(content.in());
          break;
        }
      default:
        break;
      }
    return out;
  }

  inline std::string describe(CORBA::TypeCode_ptr tc)
  {
    return describeWith(tc, typeRef(tc), [](CORBA::TypeCode_ptr t) { return typeRef(t); });
  }

  // Initialises the ORB with the given options (argv[0] is supplied).
  inline CORBA::ORB_ptr initOrb(std::vector<std::string> options)
  {
    std::string self = "datatypes_test";
    std::vector<char*> argv{self.data()};
    for (auto& o : options)
      {
        argv.push_back(o.data());
      }
    argv.push_back(nullptr);
    int argc = static_cast<int>(argv.size()) - 1;
    return CORBA::ORB_init(argc, argv.data());
  }
}

#endif
