// The CDR form of the data types, which is what travels between data ports:
// member order, alignment and sizes in both byte orders, and the refusal of
// data that cannot be a value of the type.

#include "DataTypesTestSupport.h"

#include <vela/idl/BasicDataType.hh>
#include <vela/idl/ExtendedDataTypes.hh>
#include <vela/idl/InterfaceDataTypes.hh>

#include <gtest/gtest.h>

// Strings need the ORB's code sets: the test ORB.
#include <testkit/TestOrb.h>

#include <functional>
#include <string>
#include <vector>

using namespace datatypes_test;

namespace
{
  // In this array and in the bool parameters below, true stands for little-endian.
  const bool kByteOrders[] = {true, false};

  const char* orderName(bool littleEndian)
  {
    return littleEndian ? "little-endian" : "big-endian";
  }

  // Writes a 4-byte value at offset in the given byte order.
  void patch(Bytes& b, std::size_t offset, CORBA::ULong value, bool littleEndian)
  {
    // Little-endian puts the lowest byte first, big-endian the highest. The value 1000 is 0x3E8,
    // so it becomes E8 03 00 00 or 00 00 03 E8. at() throws if the word would run past the buffer,
    // so a wrong offset cannot go unnoticed.
    for (std::size_t i = 0; i < 4; ++i)
      {
        int shift = static_cast<int>(littleEndian ? i : 3 - i) * 8;
        b.at(offset + i) = static_cast<CORBA::Octet>(value >> shift);
      }
  }

  // Returns a reader that decodes one T and drops it. Hiding T behind std::function lets one table
  // mix types; what matters to its callers is whether the read throws.
  template <class T>
  std::function<void(cdrStream&)> readAs()
  {
    return [](cdrStream& s) {
      T v{};
      v <<= s;
    };
  }

  // --- Exact bytes -------------------------------------------------------

  TEST(DataTypeCdr, TimedLongIsThreeWordsInTheStreamsByteOrder)
  {
    // Three words of 4 bytes need no padding. The values 1 and 2 show the byte order, while -1 is
    // FF throughout and looks the same in both.
    const RTC::TimedLong v{{1, 2}, -1};
    EXPECT_EQ(encode(v, true), (Bytes{0x01, 0, 0, 0, 0x02, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(encode(v, false), (Bytes{0, 0, 0, 0x01, 0, 0, 0, 0x02, 0xFF, 0xFF, 0xFF, 0xFF}));
  }

  // --- Layouts -----------------------------------------------------------

  RTC::CameraImage image(const char* format, std::size_t pixels)
  {
    // The pixel count is independent of width and height, which keeps the encodings short. Pixel i
    // holds 0xA0 + i, so with six pixels the last is 0xA5.
    RTC::CameraImage v{};
    v.tm = {11, 12};
    v.width = 640;
    v.height = 480;
    v.bpp = 24;
    v.format = format;
    v.fDiv = 2.5;
    v.pixels.length(static_cast<CORBA::ULong>(pixels));
    for (std::size_t i = 0; i < pixels; ++i)
      {
        v.pixels[static_cast<CORBA::ULong>(i)] = static_cast<CORBA::Octet>(0xA0 + i);
      }
    return v;
  }

  // Nine doubles that rise by one in member order, so the double k places into the encoding holds
  // base + k and a swapped pair of members shows up.
  RTC::Geometry3D geometry(double base)
  {
    return {{{base, base + 1, base + 2}, {base + 3, base + 4, base + 5}},
            {base + 6, base + 7, base + 8}};
  }

  RTC::RangeData rangeData(CORBA::ULong n)
  {
    // The list of element geometries stays empty, so it is encoded as a lone zero count between
    // the geometry and the config.
    RTC::RangeData v{};
    v.tm = {1, 2};
    v.ranges.length(n);
    for (CORBA::ULong i = 0; i < n; ++i)
      {
        v.ranges[i] = 10.0 + i;
      }
    v.geometry.geometry = geometry(100);
    v.config = {0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5};
    return v;
  }

  // Four doubles and a 4-byte enum, 36 bytes in CDR. The next actuator in a sequence needs 4 bytes
  // of padding before its first double.
  RTC::Actuator actuator(double base, RTC::ActArrayActuatorStatus status)
  {
    return {base, base + 1, base + 2, base + 3, status};
  }

  // Each case gives a name, a value, the total encoded size and a choice of fields as offset,
  // width and expected number. Offsets count from the start of the stream. A field is padded up to
  // a multiple of its own size, and nothing is padded after the last one, so totals such as 9, 13
  // or 97 are right. Signed values are given as their unsigned bit pattern: -2 in 16 bits is
  // 0xFFFE.
  std::vector<LayoutCase> layoutCases()
  {
    std::vector<LayoutCase> cases;

    // Basic types: the time stamp, then data aligned to its own size.
    cases.push_back(layout("TimedShort", RTC::TimedShort{{1, 2}, -2}, 10,
                           {{0, W::U32, 1}, {4, W::U32, 2}, {8, W::U16, 0xFFFE}}));
    cases.push_back(layout("TimedState", RTC::TimedState{{1, 2}, 7}, 10, {{8, W::U16, 7}}));
    cases.push_back(
      layout("TimedUShort", RTC::TimedUShort{{1, 2}, 65535}, 10, {{8, W::U16, 65535}}));
    cases.push_back(
      layout("TimedULong", RTC::TimedULong{{1, 2}, 0x89ABCDEF}, 12, {{8, W::U32, 0x89ABCDEF}}));
    cases.push_back(layout("TimedFloat", RTC::TimedFloat{{1, 2}, 1.25f}, 12, {{8, W::F32, 1.25}}));
    cases.push_back(
      layout("TimedDouble", RTC::TimedDouble{{1, 2}, -0.125}, 16, {{8, W::F64, -0.125}}));
    cases.push_back(layout("TimedBoolean", RTC::TimedBoolean{{1, 2}, true}, 9, {{8, W::U8, 1}}));
    cases.push_back(layout("TimedOctet", RTC::TimedOctet{{1, 2}, 0xC3}, 9, {{8, W::U8, 0xC3}}));
    cases.push_back(layout("TimedChar", RTC::TimedChar{{1, 2}, 'a'}, 9, {{8, W::U8, 'a'}}));
    {
      // A CDR string length counts the closing zero byte. The empty string is therefore length 1
      // plus one zero, 8 + 4 + 1 = 13 bytes, and "abc" has length 4 and ends at 16.
      RTC::TimedString v{};
      cases.push_back(layout("TimedString empty", v, 13, {{8, W::U32, 1}, {12, W::U8, 0}}));
      v.data = "abc";
      cases.push_back(layout("TimedString abc", v, 16,
                             {{8, W::U32, 4}, {12, W::U8, 'a'}, {14, W::U8, 'c'}, {15, W::U8, 0}}));
    }
    {
      // Padding belongs to the first element, not to the count. With no elements the encoding
      // stops at 12; with one, the double moves up from 12 to 16 and ends at 24.
      RTC::TimedDoubleSeq v{};
      cases.push_back(layout("TimedDoubleSeq empty", v, 12, {{8, W::U32, 0}}));
      v.data.length(1);
      v.data[0] = 3.75;
      cases.push_back(layout("TimedDoubleSeq one", v, 24, {{8, W::U32, 1}, {16, W::F64, 3.75}}));
    }
    {
      RTC::TimedLongSeq v{};
      v.data.length(2);
      v.data[0] = -1;
      v.data[1] = 5;
      cases.push_back(layout("TimedLongSeq two", v, 20,
                             {{8, W::U32, 2}, {12, W::U32, 0xFFFFFFFF}, {16, W::U32, 5}}));
    }
    {
      // Each string's length is aligned to 4 from the stream start.
      RTC::TimedStringSeq v{};
      // The first string has length 2 at 12 and its bytes at 16 and 17. The next length skips to
      // 20, and its single zero byte at 24 ends the value at 25.
      v.data.length(2);
      v.data[0] = "a";
      v.data[1] = "";
      cases.push_back(layout(
        "TimedStringSeq", v, 25,
        {{8, W::U32, 2}, {12, W::U32, 2}, {16, W::U8, 'a'}, {20, W::U32, 1}, {24, W::U8, 0}}));
    }

    // Extended types: doubles aligned to 8 from the start of the stream.
    const RTC::TimedPose2D pose{{1, 2}, {{3.5, 4.5}, 5.5}};
    cases.push_back(layout(
      "TimedPose2D", pose, 32,
      {{0, W::U32, 1}, {4, W::U32, 2}, {8, W::F64, 3.5}, {16, W::F64, 4.5}, {24, W::F64, 5.5}}));
    // The same pose behind one 4-byte word. The stamp moves to 4 and ends at 12, so 4 bytes of
    // padding appear before the first double at 16. The total is 40, not 32 + 4, which shows that
    // padding depends on the position in the stream.
    cases.push_back(layout(
      "TimedPose2D after a word", pose, 40,
      {{4, W::U32, 1}, {8, W::U32, 2}, {16, W::F64, 3.5}, {24, W::F64, 4.5}, {32, W::F64, 5.5}},
      1));
    cases.push_back(
      layout("OAP", RTC::OAP{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, 72,
             {{0, W::F64, 1}, {16, W::F64, 3}, {24, W::F64, 4}, {48, W::F64, 7}, {64, W::F64, 9}}));
    {
      RTC::Covariance3D c{};
      // The pointers stand in the expected wire order, and member i gets the value i + 1 at offset
      // 8 * i. All 21 members are doubles, so two swapped ones would leave the size at 168 and be
      // caught by their values alone. When a member moves, this list has to follow.
      double* members[] = {&c.xx, &c.xy, &c.xz, &c.xr, &c.xp, &c.xa, &c.yy,
                           &c.yz, &c.yr, &c.yp, &c.ya, &c.zz, &c.zr, &c.zp,
                           &c.za, &c.rr, &c.rp, &c.ra, &c.pp, &c.pa, &c.aa};
      std::vector<Field> fields;
      for (std::size_t i = 0; i < 21; ++i)
        {
          *members[i] = 1.0 + static_cast<double>(i);
          fields.push_back({8 * i, W::F64, 1.0 + static_cast<double>(i)});
        }
      cases.push_back(layout("Covariance3D", c, 168, fields));
    }

    // Actuator arrays and cameras.
    cases.push_back(layout("ActArrayActuatorPos", RTC::ActArrayActuatorPos{{1, 2}, 513, 0.75}, 24,
                           {{8, W::U16, 513}, {16, W::F64, 0.75}}));
    {
      // The first actuator runs from 16 to 52, with its status at 48. The second starts at 56, the
      // next multiple of 8, has its status at 88 and ends the value at 92 with no trailing
      // padding.
      RTC::ActArrayState v{};
      v.tm = {1, 2};
      cases.push_back(layout("ActArrayState empty", v, 12, {{8, W::U32, 0}}));
      v.actuators.length(2);
      v.actuators[0] = actuator(10, RTC::ACTUATOR_STATUS_BRAKED);
      v.actuators[1] = actuator(20, RTC::ACTUATOR_STATUS_STALLED);
      cases.push_back(layout("ActArrayState two", v, 92,
                             {{8, W::U32, 2},
                              {16, W::F64, 10},
                              {40, W::F64, 13},
                              {48, W::U32, 2},
                              {56, W::F64, 20},
                              {88, W::U32, 3}}));
    }
    // The enum takes 4 bytes and 4 of padding follow. Eleven doubles then fill 8 to 96, and the
    // boolean is the single byte at 96.
    cases.push_back(
      layout("ActArrayActuatorGeometry",
             RTC::ActArrayActuatorGeometry{
               RTC::ACTARRAY_ACTUATORTYPE_ROTARY, 1.5, {2, 3, 4}, {5, 6, 7}, 8, 9, 10, 11, true},
             97,
             {{0, W::U32, 1},
              {8, W::F64, 1.5},
              {16, W::F64, 2},
              {40, W::F64, 5},
              {64, W::F64, 8},
              {72, W::F64, 9},
              {80, W::F64, 10},
              {88, W::F64, 11},
              {96, W::U8, 1}}));
    // The three 16-bit members end at 14, so the format length moves to 16. Its one zero byte at
    // 20 leaves 3 bytes of padding before fDiv at 24, and the pixel count at 32 closes the value
    // at 36.
    cases.push_back(layout("CameraImage empty", image("", 0), 36,
                           {{0, W::U32, 11},
                            {4, W::U32, 12},
                            {8, W::U16, 640},
                            {10, W::U16, 480},
                            {12, W::U16, 24},
                            {16, W::U32, 1},
                            {20, W::U8, 0},
                            {24, W::F64, 2.5},
                            {32, W::U32, 0}}));
    // The format takes 5 bytes from 20 to 25, which pushes fDiv to 32. Pixels are single bytes and
    // follow their count directly, from 44 to 50.
    cases.push_back(layout("CameraImage 4-char format, 6 pixels", image("BGR8", 6), 50,
                           {{16, W::U32, 5},
                            {20, W::U8, 'B'},
                            {23, W::U8, '8'},
                            {24, W::U8, 0},
                            {32, W::F64, 2.5},
                            {40, W::U32, 6},
                            {44, W::U8, 0xA0},
                            {49, W::U8, 0xA5}}));
    // Eleven characters and the zero byte fill 20 to 32 exactly, so fDiv follows with no padding.
    // It sits at 32 as with the 4-character format, though the string is longer.
    cases.push_back(layout("CameraImage 11-char format", image("ABCDEFGHIJK", 0), 44,
                           {{16, W::U32, 12}, {32, W::F64, 2.5}, {40, W::U32, 0}}));

    // GPS, inertial navigation, limbs, hypotheses, grid maps.
    {
      // Members that are not set stay zero through v{}. The eight doubles from latitude to
      // verticalSpeed fill 16 to 80, the satellite count ends at 82, and the enum is aligned to
      // 84.
      RTC::GPSData v{};
      v.tm = {1, 2};
      v.timeFromGPS = {3, 4};
      v.latitude = 5.5;
      v.verticalSpeed = 6.5;
      v.numSatellites = 7;
      v.fixType = RTC::GPS_FIX_DGPS;
      cases.push_back(layout("GPSData", v, 88,
                             {{8, W::U32, 3},
                              {12, W::U32, 4},
                              {16, W::F64, 5.5},
                              {72, W::F64, 6.5},
                              {80, W::U16, 7},
                              {84, W::U32, 2}}));
    }
    {
      RTC::LimbState v{};
      v.oapMatrix = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
      v.status = RTC::LIMB_STATUS_COLLISION;
      cases.push_back(
        layout("LimbState", v, 84, {{8, W::F64, 1}, {72, W::F64, 9}, {80, W::U32, 4}}));
    }
    {
      // The checked members mark the edges of their groups: velocityENU covers 40 to 88 and
      // orientation 88 to 112, so a wrong size in one group shifts the fields behind it.
      RTC::INSData v{};
      v.heightAMSL = 1.5;
      v.velocityENU.vx = 2.5;
      v.velocityENU.va = 3.5;
      v.orientation.r = 4.5;
      v.orientation.y = 5.5;
      cases.push_back(layout("INSData", v, 112,
                             {{32, W::F64, 1.5},
                              {40, W::F64, 2.5},
                              {80, W::F64, 3.5},
                              {88, W::F64, 4.5},
                              {104, W::F64, 5.5}}));
    }
    {
      // One hypothesis is a pose of 24 bytes, a covariance of 48 and a weight of 8. It starts at
      // 16, after the count and 4 bytes of padding, and ends at 96.
      RTC::Hypotheses2D v{};
      cases.push_back(layout("Hypotheses2D empty", v, 12, {{8, W::U32, 0}}));
      v.hypotheses.length(1);
      v.hypotheses[0] = RTC::Hypothesis2D{{{1, 2}, 3}, {4, 5, 6, 7, 8, 9}, 0.5};
      cases.push_back(layout(
        "Hypotheses2D one", v, 96,
        {{8, W::U32, 1}, {16, W::F64, 1}, {40, W::F64, 4}, {80, W::F64, 9}, {88, W::F64, 0.5}}));
    }
    {
      // There is no time stamp here, so the first member is at 0. Cells are octets and start right
      // behind their count, at 20, which gives an odd total of 23.
      RTC::OGMapTile v{};
      v.column = 1;
      v.row = 2;
      v.width = 3;
      v.height = 4;
      v.cells.length(3);
      v.cells[0] = 0x11;
      v.cells[1] = 0x22;
      v.cells[2] = 0x33;
      cases.push_back(layout("OGMapTile", v, 23,
                             {{0, W::U32, 1},
                              {4, W::U32, 2},
                              {8, W::U32, 3},
                              {12, W::U32, 4},
                              {16, W::U32, 3},
                              {20, W::U8, 0x11},
                              {22, W::U8, 0x33}}));
    }

    // Features, multi-camera rigs, paths, point clouds, pan-tilt, rangers.
    cases.push_back(layout("Features empty", RTC::Features{}, 20,
                           {{8, W::U32, 0}, {12, W::U32, 0}, {16, W::U32, 0}}));
    {
      // Alignment counts from the stream start, not from the image.
      RTC::MultiCameraImages v{};
      // The image starts at 12, since its stamp needs an alignment of only 4. Its format byte is
      // at 32 and fDiv goes to 40, which is 28 bytes into the image instead of the 24 it has on
      // its own. The total is therefore 52 and not 12 + 36.
      v.images.length(1);
      v.images[0] = image("", 0);
      cases.push_back(layout("MultiCameraImages one", v, 52,
                             {{8, W::U32, 1},
                              {12, W::U32, 11},
                              {20, W::U16, 640},
                              {28, W::U32, 1},
                              {40, W::F64, 2.5},
                              {48, W::U32, 0}}));
    }
    {
      RTC::PointCloud v{};
      v.points.length(1);
      v.points[0] = RTC::PointCloudPoint{{1, 2, 3}, {4, 5, 6}};
      cases.push_back(layout("PointCloud one", v, 64,
                             {{8, W::U32, 1}, {16, W::F64, 1}, {40, W::F64, 4}, {56, W::F64, 6}}));
      // Growing the sequence keeps its first point. A point is 48 bytes, a multiple of 8, so the
      // second follows at 64 without padding.
      v.points.length(2);
      v.points[1] = RTC::PointCloudPoint{{7, 8, 9}, {10, 11, 12}};
      cases.push_back(layout("PointCloud two", v, 112, {{64, W::F64, 7}, {104, W::F64, 12}}));
    }
    cases.push_back(layout("PanTiltState", RTC::PanTiltState{{1, 2}, {{3, 4}, 5, 6}, 7, 8}, 48,
                           {{0, W::U32, 1},
                            {8, W::U32, 3},
                            {12, W::U32, 4},
                            {16, W::F64, 5},
                            {24, W::F64, 6},
                            {32, W::F64, 7},
                            {40, W::F64, 8}}));
    {
      // A waypoint is 72 bytes and starts at 16. Its time limit pair sits at 56 and 60 between
      // doubles and fills 8 bytes, so the doubles after it go on at 64 unpadded.
      RTC::Path2D v{};
      v.waypoints.length(1);
      v.waypoints[0] = RTC::Waypoint2D{{{1, 2}, 3}, 4, 5, {6, 7}, {8, 9, 10}};
      cases.push_back(layout("Path2D one", v, 88,
                             {{8, W::U32, 1},
                              {16, W::F64, 1},
                              {40, W::F64, 4},
                              {48, W::F64, 5},
                              {56, W::U32, 6},
                              {60, W::U32, 7},
                              {64, W::F64, 8},
                              {80, W::F64, 10}}));
    }
    // Three ranges fill 16 to 40 and the geometry 40 to 112. The empty list's count at 112 is
    // followed by 4 bytes of padding, and the seven config doubles run from 120 to 176.
    cases.push_back(layout("RangeData 3 ranges", rangeData(3), 176,
                           {{8, W::U32, 3},
                            {16, W::F64, 10},
                            {32, W::F64, 12},
                            {40, W::F64, 100},
                            {104, W::F64, 108},
                            {112, W::U32, 0},
                            {120, W::F64, 0.5},
                            {168, W::F64, 6.5}}));
    return cases;
  }

  TEST(DataTypeCdr, LayoutsHoldInBothByteOrdersAndReadBack)
  {
    expectLayouts(layoutCases());
  }

  // --- Sizes -------------------------------------------------------------

  template <class T>
  std::size_t fixedSize()
  {
    // In a type without strings or sequences the member values do not affect the length, so a
    // value-initialized T is enough. Byte order does not affect it either, hence the single order.
    return encode(T{}, true).size();
  }

  // size is a plain function pointer, so instantiations of fixedSize for different types fit one
  // array.
  struct SizeCase
  {
    const char* name;
    std::size_t (*size)();
    std::size_t expected;
  };

// FIXED(Time, 8) becomes SizeCase{"Time", &fixedSize<RTC::Time>, 8}. The name reported on failure
// is the one without RTC::.
#define FIXED(N, bytes)                                                                            \
  SizeCase                                                                                         \
  {                                                                                                \
#N, &fixedSize < RTC::N>, bytes                                                                \
  }

  TEST(DataTypeCdr, FixedLengthTypesHaveTheirLengths)
  {
    // These are encoded lengths, which can be smaller than sizeof because CDR adds no padding at
    // the end. Actuator is four doubles and an enum, 36 bytes; LineFeature is ten doubles and two
    // booleans, 82. Adding or removing a member in the IDL means changing its entry here and that
    // of each type that contains it.
    const SizeCase cases[] = {
      FIXED(Time, 8),
      FIXED(TimedState, 10),
      FIXED(TimedShort, 10),
      FIXED(TimedLong, 12),
      FIXED(TimedUShort, 10),
      FIXED(TimedULong, 12),
      FIXED(TimedFloat, 12),
      FIXED(TimedDouble, 16),
      FIXED(TimedChar, 9),
      FIXED(TimedBoolean, 9),
      FIXED(TimedOctet, 9),

      FIXED(RGBColour, 24),
      FIXED(Point2D, 16),
      FIXED(Vector2D, 16),
      FIXED(Pose2D, 24),
      FIXED(Velocity2D, 24),
      FIXED(Acceleration2D, 16),
      FIXED(PoseVel2D, 48),
      FIXED(Size2D, 16),
      FIXED(Geometry2D, 40),
      FIXED(Covariance2D, 48),
      FIXED(PointCovariance2D, 24),
      FIXED(Carlike, 16),
      FIXED(SpeedHeading2D, 16),
      FIXED(Point3D, 24),
      FIXED(Vector3D, 24),
      FIXED(Orientation3D, 24),
      FIXED(Pose3D, 48),
      FIXED(Velocity3D, 48),
      FIXED(AngularVelocity3D, 24),
      FIXED(Acceleration3D, 24),
      FIXED(AngularAcceleration3D, 24),
      FIXED(PoseVel3D, 96),
      FIXED(Size3D, 24),
      FIXED(Geometry3D, 72),
      FIXED(Covariance3D, 168),
      FIXED(SpeedHeading3D, 32),
      FIXED(OAP, 72),
      FIXED(Quaternion, 32),
      FIXED(TimedRGBColour, 32),
      FIXED(TimedPoint2D, 24),
      FIXED(TimedVector2D, 24),
      FIXED(TimedPose2D, 32),
      FIXED(TimedVelocity2D, 32),
      FIXED(TimedAcceleration2D, 24),
      FIXED(TimedPoseVel2D, 56),
      FIXED(TimedSize2D, 24),
      FIXED(TimedGeometry2D, 48),
      FIXED(TimedCovariance2D, 56),
      FIXED(TimedPointCovariance2D, 32),
      FIXED(TimedCarlike, 24),
      FIXED(TimedSpeedHeading2D, 24),
      FIXED(TimedPoint3D, 32),
      FIXED(TimedVector3D, 32),
      FIXED(TimedOrientation3D, 32),
      FIXED(TimedPose3D, 56),
      FIXED(TimedVelocity3D, 56),
      FIXED(TimedAngularVelocity3D, 32),
      FIXED(TimedAcceleration3D, 32),
      FIXED(TimedAngularAcceleration3D, 32),
      FIXED(TimedPoseVel3D, 104),
      FIXED(TimedSize3D, 32),
      FIXED(TimedGeometry3D, 80),
      FIXED(TimedCovariance3D, 176),
      FIXED(TimedSpeedHeading3D, 40),
      FIXED(TimedOAP, 80),
      FIXED(TimedQuaternion, 40),

      FIXED(ActArrayActuatorPos, 24),
      FIXED(ActArrayActuatorSpeed, 24),
      FIXED(ActArrayActuatorCurrent, 24),
      FIXED(ActArrayActuatorStatus, 4),
      FIXED(Actuator, 36),
      FIXED(ActArrayActuatorType, 4),
      FIXED(ActArrayActuatorGeometry, 97),
      FIXED(BumperGeometry, 80),
      FIXED(CameraInfo, 64),
      FIXED(FiducialInfo, 152),
      FIXED(FiducialFOV, 24),
      FIXED(GPSTime, 8),
      FIXED(GPSFixType, 4),
      FIXED(GPSData, 88),
      FIXED(GripperStatus, 4),
      FIXED(GripperState, 12),
      FIXED(GripperGeometry, 144),
      FIXED(INSData, 112),
      FIXED(LimbStatus, 4),
      FIXED(LimbState, 84),
      FIXED(Hypothesis2D, 80),
      FIXED(Hypothesis3D, 224),
      FIXED(OGMapConfig, 48),
      FIXED(PointFeature, 48),
      FIXED(PoseFeature, 80),
      FIXED(LineFeature, 82),
      FIXED(Waypoint2D, 72),
      FIXED(Waypoint3D, 120),
      FIXED(PointCloudPoint, 48),
      FIXED(PanTiltAngles, 24),
      FIXED(PanTiltState, 48),
      FIXED(RangerConfig, 56),
    };
    for (const auto& c : cases)
      {
        EXPECT_EQ(c.size(), c.expected) << c.name;
      }
  }

#undef FIXED

  // Works for types whose sequence member is called data and whose elements accept 0. RangeData
  // has neither a data member nor a bare sequence behind its stamp, so the table gives it a lambda
  // of its own.
  template <class T>
  std::size_t sequenceSize(CORBA::ULong n)
  {
    T v{};
    v.data.length(n);
    for (CORBA::ULong i = 0; i < n; ++i)
      {
        // Setting the length gives numeric elements no defined value, so they are written before
        // they are encoded.
        v.data[i] = 0;
      }
    return encode(v, true).size();
  }

  TEST(DataTypeCdr, SequenceTypesGrowByTheirElementSize)
  {
    struct Case
    {
      const char* name;
      std::size_t (*size)(CORBA::ULong);
      // This has to be std::function: the lambdas from plus capture the element size, and a
      // capturing lambda does not convert to a function pointer.
      std::function<std::size_t(std::size_t)> expected;
    };
    // The 12 is an 8-byte stamp and a 4-byte count. It holds for elements of up to 4 bytes, which
    // need no padding at offset 12: five shorts give 12 + 2 * 5 = 22.
    auto plus = [](std::size_t each) { return [each](std::size_t n) { return 12 + each * n; }; };
    // TimedDoubleSeq has a special case for zero because 4 bytes of padding come with the first
    // double: 12 when empty, 16 + 8 * 5 = 56 for five. RangeData needs no such case, since its
    // geometry forces the padding even without ranges: 16 + 8n, then 72 for the geometry, 4 for
    // the empty list, 4 of padding and 56 for the config, which is 152 + 8n.
    const Case cases[] = {
      {"TimedShortSeq", &sequenceSize<RTC::TimedShortSeq>, plus(2)},
      {"TimedUShortSeq", &sequenceSize<RTC::TimedUShortSeq>, plus(2)},
      {"TimedLongSeq", &sequenceSize<RTC::TimedLongSeq>, plus(4)},
      {"TimedULongSeq", &sequenceSize<RTC::TimedULongSeq>, plus(4)},
      {"TimedFloatSeq", &sequenceSize<RTC::TimedFloatSeq>, plus(4)},
      {"TimedBooleanSeq", &sequenceSize<RTC::TimedBooleanSeq>, plus(1)},
      {"TimedOctetSeq", &sequenceSize<RTC::TimedOctetSeq>, plus(1)},
      {"TimedCharSeq", &sequenceSize<RTC::TimedCharSeq>, plus(1)},
      {"TimedDoubleSeq", &sequenceSize<RTC::TimedDoubleSeq>,
       [](std::size_t n) -> std::size_t { return n == 0 ? 12 : 16 + 8 * n; }},
      {"RangeData", [](CORBA::ULong n) { return encode(rangeData(n), true).size(); },
       [](std::size_t n) -> std::size_t { return 152 + 8 * n; }},
    };
    for (const auto& c : cases)
      {
        for (CORBA::ULong n : {0u, 1u, 2u, 5u})
          {
            EXPECT_EQ(c.size(n), c.expected(n)) << c.name << " with " << n << " elements";
          }
      }
  }

  TEST(DataTypeCdr, TwinTypedefsEncodeAlike)
  {
    RTC::ElementGeometryList elements;
    RTC::MulticameraGeometryList cameras;
    elements.length(2);
    cameras.length(2);
    for (CORBA::ULong i = 0; i < 2; ++i)
      {
        // Both lists get the same geometry, so a difference in the encodings can come only from
        // the types.
        elements[i] = cameras[i] = geometry(10.0 * i);
      }
    RTC::RangeList ranges;
    RTC::IntensityList intensities;
    ranges.length(3);
    intensities.length(3);
    RTC::RFIDTagData tag;
    RTC::OGMapCells cells;
    tag.length(3);
    cells.length(3);
    for (CORBA::ULong i = 0; i < 3; ++i)
      {
        ranges[i] = intensities[i] = 0.5 * i;
        tag[i] = cells[i] = static_cast<CORBA::Octet>(i + 1);
      }
    for (bool le : kByteOrders)
      {
        SCOPED_TRACE(orderName(le));
        EXPECT_EQ(encode(elements, le), encode(cameras, le));
        EXPECT_EQ(encode(ranges, le), encode(intensities, le));
        EXPECT_EQ(encode(tag, le), encode(cells, le));
        // A count of 4 bytes and three octets; these types carry no time stamp.
        EXPECT_EQ(encode(tag, le).size(), 7u);
      }
  }

  TEST(DataTypeCdr, AnyNonZeroBooleanByteReadsAsTrue)
  {
    for (CORBA::Octet raw : {CORBA::Octet(0), CORBA::Octet(1), CORBA::Octet(2), CORBA::Octet(0xFF)})
      {
        // The value is encoded as false and its byte, the one after the 8-byte stamp, is then
        // overwritten. CDR itself writes only 0 and 1 for a boolean, so 2 and 0xFF cannot be
        // produced by encoding a value.
        Bytes bytes = encode(RTC::TimedBoolean{{1, 2}, false}, true);
        bytes.at(8) = raw;
        cdrMemoryStream in;
        fill(in, bytes, true);
        RTC::TimedBoolean v{};
        v <<= in;
        EXPECT_EQ(static_cast<bool>(v.data), raw != 0) << "byte " << int(raw);
      }
  }

  // --- Refused input -----------------------------------------------------

  struct BadInput
  {
    std::string name;
    std::function<Bytes(bool)> bytes;
    std::function<void(cdrStream&)> read;
  };

  // The value's encoding with a 4-byte count or length at offset replaced.
  template <class T>
  BadInput withWord(std::string name, T value, std::size_t offset, CORBA::ULong word)
  {
    return {std::move(name),
            [value, offset, word](bool le) {
              // The replacement word is written in the same order as the encoding. Otherwise a
              // count of 3 would be read as 0x03000000 and the case would no longer test a count
              // that is off by one.
              Bytes b = encode(value, le);
              patch(b, offset, word, le);
              return b;
            },
            readAs<T>()};
  }

  // The value's encoding cut to its first `keep` bytes.
  template <class T>
  BadInput cutTo(std::string name, T value, std::size_t keep)
  {
    return {std::move(name),
            [value, keep](bool le) {
              Bytes b = encode(value, le);
              // keep must be below the encoded size, because resize would otherwise append zeros
              // and lengthen the data.
              b.resize(keep);
              return b;
            },
            readAs<T>()};
  }

  TEST(DataTypeCdr, TruncatedDataAndOversizedCountsRaiseMarshal)
  {
    RTC::TimedLongSeq longs{};
    longs.data.length(2);
    longs.data[0] = longs.data[1] = 0;
    RTC::TimedDoubleSeq doubles{};
    doubles.data.length(1);
    doubles.data[0] = 0;
    RTC::TimedOctetSeq octets{};
    octets.data.length(4);
    for (CORBA::ULong i = 0; i < 4; ++i)
      {
        octets.data[i] = 0;
      }
    RTC::TimedString text{};
    text.data = "abc";
    RTC::TimedStringSeq texts{};
    // New string elements start as empty strings, so unlike the numeric sequences above they need
    // no assignment before encoding.
    texts.data.length(2);
    RTC::ActArrayState actuators{};
    actuators.actuators.length(2);
    actuators.actuators[0] = actuator(1, RTC::ACTUATOR_STATUS_IDLE);
    actuators.actuators[1] = actuator(2, RTC::ACTUATOR_STATUS_IDLE);
    RTC::MultiCameraImages images{};
    images.images.length(1);
    images.images[0] = image("", 0);
    RTC::RFIDTagData tag;
    tag.length(2);
    tag[0] = tag[1] = 0;

    // Several counts are just one too high, which catches a reader that is off by one: the
    // actuators end at 92 while a third would start at 96. With 2^32-1 doubles the data would take
    // nearly 32 GiB, and the byte count no longer fits 32 bits, so a reader that multiplies in 32
    // bits or allocates first would go wrong. The cut at 28 leaves four of the eight bytes of
    // fDiv. The offsets match the layouts tested above; RFIDTagData has no stamp, so its count is
    // at 0.
    const std::vector<BadInput> cases = {
      cutTo("Time cut short", RTC::Time{1, 2}, 7),
      cutTo("TimedLong without data", RTC::TimedLong{{1, 2}, 3}, 8),
      cutTo("CameraImage cut inside fDiv", image("", 0), 28),
      withWord("TimedLongSeq count 1000", longs, 8, 1000),
      withWord("TimedDoubleSeq count 2", doubles, 8, 2),
      withWord("TimedDoubleSeq count 2^32-1", doubles, 8, 0xFFFFFFFF),
      withWord("TimedOctetSeq count 5", octets, 8, 5),
      withWord("TimedString length 100", text, 8, 100),
      withWord("TimedStringSeq count 1000", texts, 8, 1000),
      withWord("TimedStringSeq count 2^32-1", texts, 8, 0xFFFFFFFF),
      withWord("CameraImage format length 1000", image("", 4), 16, 1000),
      withWord("CameraImage pixel count 7", image("BGR8", 6), 40, 7),
      withWord("ActArrayState count 3", actuators, 8, 3),
      withWord("MultiCameraImages count 2", images, 8, 2),
      withWord("RangeData count 2^32-1", rangeData(1), 8, 0xFFFFFFFF),
      withWord("RFIDTagData count 3", tag, 0, 3),
    };
    for (const auto& c : cases)
      {
        for (bool le : kByteOrders)
          {
            SCOPED_TRACE(c.name + ", " + orderName(le));
            // A new stream for each read, because one that has thrown is left at an unknown
            // position.
            cdrMemoryStream in;
            fill(in, c.bytes(le), le);
            EXPECT_THROW(c.read(in), CORBA::MARSHAL);
          }
      }
  }

  // --- Enumerations ------------------------------------------------------

  constexpr CORBA::ULong kInvalidEnumMinor = 0x4154001A;

  // Every position up to the last is read as its enumerator; one past the
  // last, and the largest word, raise MARSHAL and leave the target as it was.
  template <class E>
  std::function<void()> enumRange(E last)
  {
    // last is captured by value, since the returned function runs after enumRange has ended.
    return [last] {
      const auto lastPos = static_cast<CORBA::ULong>(last);
      for (bool le : kByteOrders)
        {
          SCOPED_TRACE(orderName(le));
          // For LimbStatus the last position is 4, so 0 to 4 must be read and 5 refused. The loop
          // relies on enumerators being numbered from 0 without gaps, as IDL enums are.
          for (CORBA::ULong pos = 0; pos <= lastPos + 1; ++pos)
            {
              Bytes b(4);
              patch(b, 0, pos, le);
              cdrMemoryStream in;
              fill(in, b, le);
              // e starts at a known enumerator, so the comparison after a refused read can tell
              // whether the target was written to.
              E e = last;
              if (pos <= lastPos)
                {
                  e <<= in;
                  EXPECT_EQ(static_cast<CORBA::ULong>(e), pos);
                  continue;
                }
              try
                {
                  e <<= in;
                  // Reached only if the read did not throw. The failure is recorded and not
                  // thrown, so the handler below does not take it for a refusal.
                  ADD_FAILURE() << pos << " was accepted";
                }
              catch (const CORBA::MARSHAL& ex)
                {
                  EXPECT_EQ(ex.minor(), kInvalidEnumMinor);
                  EXPECT_EQ(e, last);
                }
            }
          // Four FF bytes are 4294967295 in either byte order, so patch is not needed.
          Bytes huge(4, 0xFF);
          cdrMemoryStream in;
          fill(in, huge, le);
          E e = last;
          EXPECT_THROW(e <<= in, CORBA::MARSHAL);
        }
    };
  }

  TEST(DataTypeCdr, EnumerationsRefusePositionsPastTheLast)
  {
    // Each entry names the last enumerator of its type. When the IDL gains one at the end, the
    // entry must change too, or the new position would be reported as accepted.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"ActArrayActuatorStatus", enumRange(RTC::ACTUATOR_STATUS_STALLED)},
      {"ActArrayActuatorType", enumRange(RTC::ACTARRAY_ACTUATORTYPE_ROTARY)},
      {"GPSFixType", enumRange(RTC::GPS_FIX_DGPS)},
      {"GripperStatus", enumRange(RTC::GRIPPER_STATE_UNKNOWN)},
      {"LimbStatus", enumRange(RTC::LIMB_STATUS_COLLISION)},
    };
    for (const auto& [name, check] : cases)
      {
        SCOPED_TRACE(name);
        check();
      }
  }

  struct EnumInside
  {
    std::string name;
    std::function<Bytes(bool)> bytes;
    std::function<void(cdrStream&)> read;
    std::size_t offset;        // of the enum in the encoding
    CORBA::ULong firstInvalid; // one past the last enumerator
  };

  template <class T>
  EnumInside enumInside(std::string name, T value, std::size_t offset, CORBA::ULong firstInvalid)
  {
    // The reader comes from T, so it matches the value that is encoded. The offset does not follow
    // from anything and has to agree with the layout of T.
    return {std::move(name), [value](bool le) { return encode(value, le); }, readAs<T>(), offset,
            firstInvalid};
  }

  TEST(DataTypeCdr, EnumerationsInsideValuesAreChecked)
  {
    RTC::ActArrayState actuators{};
    actuators.actuators.length(2);
    actuators.actuators[0] = actuator(1, RTC::ACTUATOR_STATUS_IDLE);
    actuators.actuators[1] = actuator(2, RTC::ACTUATOR_STATUS_IDLE);

    // The offsets follow from the layouts: an actuator's status comes after four doubles, at 32,
    // and the second element of the array starts at 56, so its status is at 56 + 32 = 88. The last
    // number is the count of enumerators, since they start at 0.
    const std::vector<EnumInside> cases = {
      enumInside("Actuator.status", actuator(1, RTC::ACTUATOR_STATUS_IDLE), 32, 4),
      enumInside("status of the second ActArrayState element", actuators, 88, 4),
      enumInside("ActArrayActuatorGeometry.type", RTC::ActArrayActuatorGeometry{}, 0, 2),
      enumInside("GPSData.fixType", RTC::GPSData{}, 84, 3),
      enumInside("GripperState.status", RTC::GripperState{}, 8, 4),
      enumInside("LimbState.status", RTC::LimbState{}, 80, 5),
    };
    for (const auto& c : cases)
      {
        for (bool le : kByteOrders)
          {
            SCOPED_TRACE(c.name + ", " + orderName(le));
            Bytes b = c.bytes(le);
            // The last valid enumerator goes in first and must be readable. This shows that the
            // rest of the encoding is sound, so the refusal further down comes from the one
            // changed word.
            patch(b, c.offset, c.firstInvalid - 1, le);
            {
              // The inner block gives this read its own stream; the second read below starts again
              // from the first byte.
              cdrMemoryStream in;
              fill(in, b, le);
              EXPECT_NO_THROW(c.read(in));
            }
            // Overwrites the same four bytes, raising the enumerator by one: for LimbState.status
            // from 4 to 5.
            patch(b, c.offset, c.firstInvalid, le);
            cdrMemoryStream in;
            fill(in, b, le);
            try
              {
                c.read(in);
                ADD_FAILURE() << "invalid enumerator accepted";
              }
            catch (const CORBA::MARSHAL& ex)
              {
                // Data that is too short raises MARSHAL as well. The minor code tells that apart
                // from a refused enumerator, so a wrong cause does not pass.
                EXPECT_EQ(ex.minor(), kInvalidEnumMinor);
              }
          }
      }
  }
}
