// The data types as other processes see them: repository IDs, TypeCode
// contents, and extraction from an Any by type.

#include "DataTypesTestSupport.h"

#include <vela/idl/BasicDataType.hh>
#include <vela/idl/ExtendedDataTypes.hh>
#include <vela/idl/InterfaceDataTypes.hh>

#include <gtest/gtest.h>

// Values are compared through their encoding, and strings need the ORB's
// code sets: the test ORB.
#include <testkit/TestOrb.h>

#include <functional>
#include <string>
#include <vector>

using namespace datatypes_test;

namespace
{
  // One expected row. tc is borrowed from the generated RTC::_tc_ constants, so the table never
  // releases it. name is the unscoped IDL identifier, from which the test also builds the expected
  // ID. kind is the outermost kind only: a typedef of a sequence counts as tk_alias, not
  // tk_sequence.
  struct Declared
  {
    CORBA::TypeCode_ptr tc;
    const char* name;
    CORBA::TCKind kind;
  };

// The argument is used twice, pasted into the constant's name and turned into a string, so a row
// cannot pair one type's TypeCode with another type's name. S(Time) becomes
// Declared{RTC::_tc_Time, "Time", CORBA::tk_struct}.
#define S(N)                                                                                       \
  Declared                                                                                         \
  {                                                                                                \
    RTC::_tc_##N, #N, CORBA::tk_struct                                                             \
  }
// As S, for an IDL enum: E(LimbStatus) expects tk_enum. A type listed with the wrong one of the
// three macros fails the kind check.
#define E(N)                                                                                       \
  Declared                                                                                         \
  {                                                                                                \
    RTC::_tc_##N, #N, CORBA::tk_enum                                                               \
  }
// As S, for a typedef. The TypeCode keeps the alias as a layer of its own, with its own name and
// ID, around the type it stands for.
#define A(N)                                                                                       \
  Declared                                                                                         \
  {                                                                                                \
    RTC::_tc_##N, #N, CORBA::tk_alias                                                              \
  }

  // Every declaration of the three files, in file order. Data ports publish
  // these IDs as their data type names, so they must be exact.
  const std::vector<Declared>& allDeclarations()
  {
    // The table is built on the first call, which comes from a running test. By then the
    // namespace-scope constants of other translation units are initialised; a table at namespace
    // scope could be built before them and copy unset pointers.
    static const std::vector<Declared> all = {
      // BasicDataType
      S(Time),
      S(TimedState),
      S(TimedShort),
      S(TimedLong),
      S(TimedUShort),
      S(TimedULong),
      S(TimedFloat),
      S(TimedDouble),
      S(TimedChar),
      S(TimedWChar),
      S(TimedBoolean),
      S(TimedOctet),
      S(TimedString),
      S(TimedWString),
      S(TimedShortSeq),
      S(TimedLongSeq),
      S(TimedUShortSeq),
      S(TimedULongSeq),
      S(TimedFloatSeq),
      S(TimedDoubleSeq),
      S(TimedCharSeq),
      S(TimedWCharSeq),
      S(TimedBooleanSeq),
      S(TimedOctetSeq),
      S(TimedStringSeq),
      S(TimedWStringSeq),
      // ExtendedDataTypes
      S(RGBColour),
      S(Point2D),
      S(Vector2D),
      S(Pose2D),
      S(Velocity2D),
      S(Acceleration2D),
      S(PoseVel2D),
      S(Size2D),
      S(Geometry2D),
      S(Covariance2D),
      S(PointCovariance2D),
      S(Carlike),
      S(SpeedHeading2D),
      S(Point3D),
      S(Vector3D),
      S(Orientation3D),
      S(Pose3D),
      S(Velocity3D),
      S(AngularVelocity3D),
      S(Acceleration3D),
      S(AngularAcceleration3D),
      S(PoseVel3D),
      S(Size3D),
      S(Geometry3D),
      S(Covariance3D),
      S(SpeedHeading3D),
      S(OAP),
      S(TimedRGBColour),
      S(TimedPoint2D),
      S(TimedVector2D),
      S(TimedPose2D),
      S(TimedVelocity2D),
      S(TimedAcceleration2D),
      S(TimedPoseVel2D),
      S(TimedSize2D),
      S(TimedGeometry2D),
      S(TimedCovariance2D),
      S(TimedPointCovariance2D),
      S(TimedCarlike),
      S(TimedSpeedHeading2D),
      S(TimedPoint3D),
      S(TimedVector3D),
      S(TimedOrientation3D),
      S(TimedPose3D),
      S(TimedVelocity3D),
      S(TimedAngularVelocity3D),
      S(TimedAcceleration3D),
      S(TimedAngularAcceleration3D),
      S(TimedPoseVel3D),
      S(TimedSize3D),
      S(TimedGeometry3D),
      S(TimedCovariance3D),
      S(TimedSpeedHeading3D),
      S(TimedOAP),
      S(Quaternion),
      S(TimedQuaternion),
      // InterfaceDataTypes
      S(ActArrayActuatorPos),
      S(ActArrayActuatorSpeed),
      S(ActArrayActuatorCurrent),
      E(ActArrayActuatorStatus),
      S(Actuator),
      A(ActuatorList),
      S(ActArrayState),
      E(ActArrayActuatorType),
      S(ActArrayActuatorGeometry),
      A(ActArrayActuatorGeometryList),
      S(ActArrayGeometry),
      S(BumperGeometry),
      A(BumperGeometryList),
      S(BumperArrayGeometry),
      S(CameraImage),
      S(CameraInfo),
      S(FiducialInfo),
      A(FiducialInfoList),
      S(Fiducials),
      S(FiducialFOV),
      S(GPSTime),
      E(GPSFixType),
      S(GPSData),
      E(GripperStatus),
      S(GripperState),
      S(GripperGeometry),
      S(INSData),
      E(LimbStatus),
      S(LimbState),
      S(Hypothesis2D),
      A(Hypothesis2DList),
      S(Hypotheses2D),
      S(Hypothesis3D),
      A(Hypothesis3DList),
      S(Hypotheses3D),
      S(OGMapConfig),
      A(OGMapCells),
      S(OGMapTile),
      S(PointFeature),
      A(PointFeatureList),
      S(PoseFeature),
      A(PoseFeatureList),
      S(LineFeature),
      A(LineFeatureList),
      S(Features),
      A(MulticameraImageList),
      S(MultiCameraImages),
      A(MulticameraInfoList),
      A(MulticameraGeometryList),
      S(MulticameraGeometry),
      S(Waypoint2D),
      A(Waypoint2DList),
      S(Path2D),
      S(Waypoint3D),
      A(Waypoint3DList),
      S(Path3D),
      S(PointCloudPoint),
      A(PointCloudPointList),
      S(PointCloud),
      S(PanTiltAngles),
      S(PanTiltState),
      A(ElementGeometryList),
      S(RangerGeometry),
      S(RangerConfig),
      A(RangeList),
      S(RangeData),
      A(IntensityList),
      S(IntensityData),
      A(RFIDTagData),
    };
    return all;
  }

#undef S
#undef E
#undef A

  TEST(DataTypeIds, EveryDeclarationHasItsNameKindAndUnprefixedId)
  {
    for (const auto& d : allDeclarations())
      {
        // All rows fail at the same source lines, so the trace is what tells which type was wrong.
        SCOPED_TRACE(d.name);
        EXPECT_EQ(d.tc->kind(), d.kind);
        // name() and id() are defined only for some kinds and raise BadKind for the others.
        // Structs, enums and aliases, the kinds in the table, have both.
        EXPECT_STREQ(d.tc->name(), d.name);
        // Both sides are std::string so that the text is compared and not the addresses of two
        // character arrays.
        EXPECT_EQ(std::string(d.tc->id()), std::string("IDL:RTC/") + d.name + ":1.0");
      }
  }

  // Member names, member types and their order travel in TypeCodes; the
  // rows cover every file and the names that are easy to get wrong.
  TEST(DataTypeIds, TypeCodesListMembersInDeclarationOrder)
  {
    // The right-hand text is the form that describe() must return. A struct is Name{member:type
    // ...}, an enum lists its enumerators without types, and an alias is Name=content. A named
    // member type appears by name only, so a change inside Pose3D does not show in the
    // BumperGeometry row; it needs a row of its own. Unnamed sequences are written out, as in
    // data:sequence<boolean>. Long texts are adjacent literals joined by the compiler, which is
    // why the continued pieces begin with the separating space.
    const std::vector<std::pair<CORBA::TypeCode_ptr, std::string>> cases = {
      {RTC::_tc_Time, "Time{sec:ulong nsec:ulong}"},
      {RTC::_tc_TimedState, "TimedState{tm:Time data:short}"},
      {RTC::_tc_TimedLong, "TimedLong{tm:Time data:long}"},
      {RTC::_tc_TimedWChar, "TimedWChar{tm:Time data:wchar}"},
      {RTC::_tc_TimedWString, "TimedWString{tm:Time data:wstring}"},
      {RTC::_tc_TimedBooleanSeq, "TimedBooleanSeq{tm:Time data:sequence<boolean>}"},
      {RTC::_tc_TimedStringSeq, "TimedStringSeq{tm:Time data:sequence<string>}"},
      {RTC::_tc_Pose2D, "Pose2D{position:Point2D heading:double}"},
      {RTC::_tc_Carlike, "Carlike{speed:double steeringAngle:double}"},
      {RTC::_tc_Orientation3D, "Orientation3D{r:double p:double y:double}"},
      {RTC::_tc_Covariance3D,
       "Covariance3D{xx:double xy:double xz:double xr:double xp:double xa:double"
       " yy:double yz:double yr:double yp:double ya:double zz:double zr:double"
       " zp:double za:double rr:double rp:double ra:double pp:double pa:double aa:double}"},
      {RTC::_tc_SpeedHeading3D, "SpeedHeading3D{speed:double direction:Orientation3D}"},
      {RTC::_tc_OAP, "OAP{orientation:Vector3D approach:Vector3D position:Vector3D}"},
      {RTC::_tc_TimedOAP, "TimedOAP{tm:Time data:OAP}"},
      {RTC::_tc_TimedQuaternion, "TimedQuaternion{tm:Time data:Quaternion}"},
      {RTC::_tc_ActArrayActuatorStatus,
       "ActArrayActuatorStatus{ACTUATOR_STATUS_IDLE ACTUATOR_STATUS_MOVING"
       " ACTUATOR_STATUS_BRAKED ACTUATOR_STATUS_STALLED}"},
      {RTC::_tc_Actuator, "Actuator{position:double speed:double accel:double current:double"
                          " status:ActArrayActuatorStatus}"},
      {RTC::_tc_ActuatorList, "ActuatorList=sequence<Actuator>"},
      {RTC::_tc_ActArrayActuatorType,
       "ActArrayActuatorType{ACTARRAY_ACTUATORTYPE_LINEAR ACTARRAY_ACTUATORTYPE_ROTARY}"},
      {RTC::_tc_ActArrayActuatorGeometry,
       "ActArrayActuatorGeometry{type:ActArrayActuatorType length:double"
       " orientation:Orientation3D axis:Vector3D minRange:double centre:double"
       " maxRange:double homePosition:double hasBrakes:boolean}"},
      {RTC::_tc_BumperGeometry, "BumperGeometry{pose:Pose3D size:Size3D roc:double}"},
      {RTC::_tc_CameraImage,
       "CameraImage{tm:Time width:ushort height:ushort bpp:ushort format:string"
       " fDiv:double pixels:sequence<octet>}"},
      {RTC::_tc_CameraInfo,
       "CameraInfo{focalLength:Vector2D principalPoint:Point2D k1:double k2:double"
       " p1:double p2:double}"},
      {RTC::_tc_Fiducials, "Fiducials{tm:Time fiducialsList:FiducialInfoList}"},
      {RTC::_tc_GPSTime, "GPSTime{sec:ulong msec:ulong}"},
      {RTC::_tc_GPSData,
       "GPSData{tm:Time timeFromGPS:GPSTime latitude:double longitude:double"
       " altitude:double horizontalError:double verticalError:double heading:double"
       " horizontalSpeed:double verticalSpeed:double numSatellites:ushort"
       " fixType:GPSFixType}"},
      {RTC::_tc_GripperStatus,
       "GripperStatus{GRIPPER_STATE_OPEN GRIPPER_STATE_CLOSED GRIPPER_STATE_MOVING"
       " GRIPPER_STATE_UNKNOWN}"},
      {RTC::_tc_INSData, "INSData{tm:Time latitude:double longitude:double altitude:double"
                         " heightAMSL:double velocityENU:Velocity3D orientation:Orientation3D}"},
      {RTC::_tc_LimbStatus, "LimbStatus{LIMB_STATUS_IDLE LIMB_STATUS_BRAKED LIMB_STATUS_MOVING"
                            " LIMB_STATUS_OOR LIMB_STATUS_COLLISION}"},
      {RTC::_tc_LimbState, "LimbState{tm:Time oapMatrix:OAP status:LimbStatus}"},
      {RTC::_tc_Hypotheses3D, "Hypotheses3D{tm:Time hypotheses:Hypothesis3DList}"},
      {RTC::_tc_OGMapTile,
       "OGMapTile{column:ulong row:ulong width:ulong height:ulong cells:OGMapCells}"},
      {RTC::_tc_OGMapCells, "OGMapCells=sequence<octet>"},
      {RTC::_tc_PointFeature,
       "PointFeature{probability:double position:Point2D covariance:PointCovariance2D}"},
      {RTC::_tc_PoseFeature,
       "PoseFeature{probability:double position:Pose2D covariance:Covariance2D}"},
      {RTC::_tc_LineFeature,
       "LineFeature{probability:double rho:double alpha:double"
       " covariance:PointCovariance2D start:Point2D end:Point2D startSighted:boolean"
       " endSighted:boolean}"},
      {RTC::_tc_Features,
       "Features{tm:Time pointFeatures:PointFeatureList poseFeatures:PoseFeatureList"
       " lineFeatures:LineFeatureList}"},
      {RTC::_tc_MulticameraImageList, "MulticameraImageList=sequence<CameraImage>"},
      {RTC::_tc_MultiCameraImages, "MultiCameraImages{tm:Time images:MulticameraImageList}"},
      {RTC::_tc_MulticameraInfoList, "MulticameraInfoList=sequence<CameraInfo>"},
      {RTC::_tc_MulticameraGeometry,
       "MulticameraGeometry{geometry:Geometry3D cameraGeometries:MulticameraGeometryList}"},
      {RTC::_tc_Waypoint3D,
       "Waypoint3D{target:Pose3D distanceTolerance:double headingTolerance:double"
       " timeLimit:Time maxSpeed:Velocity3D}"},
      {RTC::_tc_PointCloudPoint, "PointCloudPoint{point:Point3D colour:RGBColour}"},
      {RTC::_tc_PanTiltState,
       "PanTiltState{tm:Time angles:PanTiltAngles panSpeed:double tiltSpeed:double}"},
      {RTC::_tc_RangerGeometry,
       "RangerGeometry{geometry:Geometry3D elementGeometries:ElementGeometryList}"},
      {RTC::_tc_RangerConfig,
       "RangerConfig{minAngle:double maxAngle:double angularRes:double minRange:double"
       " maxRange:double rangeRes:double frequency:double}"},
      {RTC::_tc_RangeData,
       "RangeData{tm:Time ranges:RangeList geometry:RangerGeometry config:RangerConfig}"},
      {RTC::_tc_IntensityData,
       "IntensityData{tm:Time intensities:IntensityList geometry:RangerGeometry"
       " config:RangerConfig}"},
      {RTC::_tc_RFIDTagData, "RFIDTagData=sequence<octet>"},
    };
    // Order matters beyond the names: CDR sends members one after another without tags, so
    // swapping two doubles in a struct would keep the encoded size and silently exchange their
    // values between processes.
    for (const auto& [tc, expected] : cases)
      {
        // The expected text starts with the type name, so a failure names its row without a trace.
        EXPECT_EQ(describe(tc), expected);
      }
  }

  // Types with one shape are still distinct types: their TypeCodes differ
  // by name and ID, while what they alias is the same.
  TEST(DataTypeIds, TwinTypedefsAreDistinctAliasesOfOneContent)
  {
    // Each pair holds two typedefs whose content must match. For instance RFIDTagData and
    // OGMapCells are both sequence<octet>, as their rows in the member table show.
    const std::vector<std::pair<CORBA::TypeCode_ptr, CORBA::TypeCode_ptr>> twins = {
      {RTC::_tc_ElementGeometryList, RTC::_tc_MulticameraGeometryList},
      {RTC::_tc_RangeList, RTC::_tc_IntensityList},
      {RTC::_tc_RFIDTagData, RTC::_tc_OGMapCells},
    };
    for (const auto& [a, b] : twins)
      {
        SCOPED_TRACE(a->name());
        // equal() compares the alias layer with its name and ID. equivalent() strips aliases first
        // and would find these pairs the same, so it could not show that they are distinct.
        EXPECT_FALSE(a->equal(b));
        // content_type() takes off one alias layer and returns a reference that the caller owns;
        // the _var releases it.
        CORBA::TypeCode_var ca = a->content_type();
        CORBA::TypeCode_var cb = b->content_type();
        EXPECT_TRUE(ca->equal(cb));
      }
    // The same shape under two struct names is two types.
    EXPECT_FALSE(RTC::_tc_Point2D->equivalent(RTC::_tc_Vector2D));
    // Both structs hold a Time and a short, so only the name and ID can separate them.
    // equivalent() is the stricter choice here: the looser comparison must still say no.
    EXPECT_FALSE(RTC::_tc_TimedState->equivalent(RTC::_tc_TimedShort));
    EXPECT_FALSE(RTC::_tc_RangeData->equivalent(RTC::_tc_IntensityData));
  }

  // A file that uses another file's type builds its own TypeCode for it,
  // equivalent to the declaring file's.
  TEST(DataTypeIds, LocalCopiesOfForeignTypesAreEquivalentToTheOriginals)
  {
    // Indexes follow declaration order from 0. tm comes first in TimedPose2D and CameraImage,
    // while in PoseFeature probability is 0 and position is 1. Putting a new member in front of
    // these shifts the index and makes the test compare another type. The _vars release the
    // references that member_type() returns.
    CORBA::TypeCode_var timeInExtended = RTC::_tc_TimedPose2D->member_type(0);
    CORBA::TypeCode_var timeInInterface = RTC::_tc_CameraImage->member_type(0);
    CORBA::TypeCode_var poseInInterface = RTC::_tc_PoseFeature->member_type(1);
    // The comparison goes by content, because the nested TypeCode and the constant may be separate
    // objects and comparing pointers would prove nothing.
    EXPECT_TRUE(timeInExtended->equivalent(RTC::_tc_Time));
    EXPECT_TRUE(timeInInterface->equivalent(RTC::_tc_Time));
    EXPECT_TRUE(poseInInterface->equivalent(RTC::_tc_Pose2D));
  }

  // --- Any ----------------------------------------------------------------

  struct AnyCase
  {
    // The unscoped IDL name, used for the trace and, inside check, for the expected ID.
    std::string name;
    // Hides T and Other behind one signature, so that cases of unrelated types fit in a single
    // vector.
    std::function<void()> check;
  };

  // Inserts value, checks the Any's type ID (what a data port publishes),
  // that extraction as Other fails and leaves the pointer unset, and that
  // extraction as T gives the value back.
  template <class T, class Other>
  AnyCase anyCase(std::string name, T value)
  {
    // The closure runs after anyCase has returned, so it must hold its own copies of name and
    // value; capturing by reference would leave both dangling.
    return {name, [name, value] {
              CORBA::Any any;
              // Insertion from a const reference copies the value into the Any. Inserting a
              // pointer would hand over ownership instead, which must not happen to the captured
              // value.
              any <<= value;
              CORBA::TypeCode_var tc = any.type();
              EXPECT_EQ(std::string(tc->id()), "IDL:RTC/" + name + ":1.0");
              // Starts as null so that a failed extraction that still wrote to the pointer would
              // be noticed.
              const Other* wrong = nullptr;
              EXPECT_FALSE(any >>= wrong);
              EXPECT_EQ(wrong, nullptr);
              // On success the pointer refers to storage that belongs to the Any: it must not be
              // deleted and is valid only while any lives unchanged.
              const T* right = nullptr;
              // ASSERT macros return from the enclosing function, here the lambda. A failure ends
              // this case before the null pointer is used, and the loop in the test goes on with
              // the next case.
              ASSERT_TRUE(any >>= right);
              ASSERT_NE(right, nullptr);
              EXPECT_EQ(encode(*right, true), encode(value, true));
            }};
  }

  // The wrong types are near relatives of the right ones, where a loose match would be most
  // likely: Point2D is tried as Vector2D, and a list of 2D hypotheses as a list of 3D ones.
  TEST(DataTypeAny, ExtractionSucceedsOnlyAsTheInsertedType)
  {
    RTC::TimedLong timedLong{{1, 2}, -3};
    RTC::Point2D point{1.5, -2.5};
    RTC::Pose2D pose{{1, 2}, 3};
    RTC::ActArrayActuatorPos actPos{{4, 5}, 6, 7.25};
    RTC::Hypothesis2DList hypotheses;
    // Indexing a CORBA sequence does not grow it, so the length is set before the element is
    // written.
    hypotheses.length(1);
    // The numbers differ from each other, so two members exchanged on the way through the Any
    // would change the encoding.
    hypotheses[0] = RTC::Hypothesis2D{{{1, 2}, 3}, {4, 5, 6, 7, 8, 9}, 0.5};
    RTC::CameraImage image{};
    image.tm = {10, 20};
    image.width = 2;
    image.height = 1;
    image.bpp = 8;
    // Assigning a string literal copies it into the member, which frees its own copy later.
    image.format = "mono";
    image.fDiv = 1.0;
    // Two octets, one for each of the 2 x 1 pixels set above.
    image.pixels.length(2);
    image.pixels[0] = 7;
    image.pixels[1] = 9;

    const std::vector<AnyCase> cases = {
      anyCase<RTC::TimedLong, RTC::TimedDouble>("TimedLong", timedLong),
      anyCase<RTC::Point2D, RTC::Vector2D>("Point2D", point),
      anyCase<RTC::Pose2D, RTC::TimedPose2D>("Pose2D", pose),
      anyCase<RTC::ActArrayActuatorPos, RTC::ActArrayActuatorSpeed>("ActArrayActuatorPos", actPos),
      anyCase<RTC::Hypothesis2DList, RTC::Hypothesis3DList>("Hypothesis2DList", hypotheses),
      anyCase<RTC::CameraImage, RTC::MultiCameraImages>("CameraImage", image),
    };
    for (const auto& c : cases)
      {
        SCOPED_TRACE(c.name);
        c.check();
      }
  }

  // Enums are extracted into a variable and not through a pointer, so the failed attempt is
  // checked by the variable keeping its old value.
  TEST(DataTypeAny, EnumsTravelByValueAndOnlyAsTheirOwnType)
  {
    CORBA::Any any;
    any <<= RTC::LIMB_STATUS_OOR;
    RTC::GripperStatus other = RTC::GRIPPER_STATE_OPEN;
    // LIMB_STATUS_OOR is the fourth enumerator, number 3, and GripperStatus has a number 3 too,
    // GRIPPER_STATE_UNKNOWN. An extraction that looked at the number alone would succeed and
    // change other.
    EXPECT_FALSE(any >>= other);
    EXPECT_EQ(other, RTC::GRIPPER_STATE_OPEN);
    // Starts at a value other than the inserted one, so an extraction that reported success
    // without writing would fail the last check.
    RTC::LimbStatus back = RTC::LIMB_STATUS_IDLE;
    ASSERT_TRUE(any >>= back);
    EXPECT_EQ(back, RTC::LIMB_STATUS_OOR);
  }
}

#undef S
#undef E
#undef A
