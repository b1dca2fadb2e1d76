// Module JARA_ARM as a peer sees it: the declarations of the three IDL files
// in order, repository IDs and TypeCodes (with the aliases that members
// carry), the CDR form of manipulator values in both byte orders, the
// refusal of bad input, and values in an Any. The program links the
// manipulator library alone.

#include "DeviceTestSupport.h"
#include "IdlOrder.h"

#include <vela/ext/ManipulatorCommonInterface_Common.hh>
#include <vela/ext/ManipulatorCommonInterface_DataTypes.hh>
#include <vela/ext/ManipulatorCommonInterface_Middle.hh>

#include <testkit/TestOrb.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using datatypes_test::Bytes;
using datatypes_test::encode;
using datatypes_test::expectLayouts;
using datatypes_test::fill;
using datatypes_test::layout;
using datatypes_test::LayoutCase;
using datatypes_test::W;
using namespace device_test;

namespace
{
  // The value is handed on as the littleEndian argument of encode() and fill(), so true stands for
  // little-endian.
  const bool kByteOrders[] = {true, false};

  const char* orderName(bool le)
  {
    return le ? "little-endian" : "big-endian";
  }

  TEST(ManipulatorTypes, IdlFilesDeclareEveryNameInOrder)
  {
    expectDeclaredInOrder(VELA_EXT_IDL_DIR "/ManipulatorCommonInterface_DataTypes.idl",
                          {"DoubleSeq", "JointPos", "LimitValue", "RETURN_ID", "TimedJointPos",
                           "ULONG"});
    expectDeclaredInOrder(VELA_EXT_IDL_DIR "/ManipulatorCommonInterface_Common.idl",
                          {"AlarmType", "Alarm", "AlarmSeq", "LimitSeq", "ManipInfo",
                           "ManipulatorCommonInterface_Common", "clearAlarms", "getActiveAlarm",
                           "getFeedbackPosJoint", "getManipInfo", "getSoftLimitJoint", "getState",
                           "servoOFF", "servoON", "setSoftLimitJoint"});
    // The operations are not in alphabetical order: stop comes before the setters, and the
    // circular moves and home operations come last. Sorting this list would change the order that
    // is checked.
    expectDeclaredInOrder(VELA_EXT_IDL_DIR "/ManipulatorCommonInterface_Middle.idl",
                          {"HgMatrix",
                           "CarPosWithElbow",
                           "CartesianSpeed",
                           "ManipulatorCommonInterface_Middle",
                           "closeGripper",
                           "getBaseOffset",
                           "getFeedbackPosCartesian",
                           "getMaxSpeedCartesian",
                           "getMaxSpeedJoint",
                           "getMinAccelTimeCartesian",
                           "getMinAccelTimeJoint",
                           "getSoftLimitCartesian",
                           "moveGripper",
                           "moveLinearCartesianAbs",
                           "moveLinearCartesianRel",
                           "movePTPCartesianAbs",
                           "movePTPCartesianRel",
                           "movePTPJointAbs",
                           "movePTPJointRel",
                           "openGripper",
                           "pause",
                           "resume",
                           "stop",
                           "setAccelTimeCartesian",
                           "setAccelTimeJoint",
                           "setBaseOffset",
                           "setControlPointOffset",
                           "setMaxSpeedCartesian",
                           "setMaxSpeedJoint",
                           "setMinAccelTimeCartesian",
                           "setMinAccelTimeJoint",
                           "setSoftLimitCartesian",
                           "setSpeedCartesian",
                           "setSpeedJoint",
                           "moveCircularCartesianAbs",
                           "moveCircularCartesianRel",
                           "setHome",
                           "getHome",
                           "goHome"});
  }

  TEST(ManipulatorTypes, TypeCodesCarryTheDeclarations)
  {
    struct Case
    {
      // A borrowed pointer to one of the global TypeCode constants; the table neither duplicates
      // nor releases it.
      CORBA::TypeCode_ptr tc;
      CORBA::TCKind kind;
      std::string text;
    };
    // In the expected text a type gives its own bare name, members of a named type show that
    // type's repository ID, and anonymous sequences and arrays are written out. HgMatrix therefore
    // reads as 3 rows of 4 doubles.
    const std::vector<Case> cases = {
      {JARA_ARM::_tc_DoubleSeq, CORBA::tk_alias, "DoubleSeq=sequence<double>"},
      {JARA_ARM::_tc_JointPos, CORBA::tk_alias, "JointPos=sequence<double>"},
      {JARA_ARM::_tc_LimitValue, CORBA::tk_struct, "LimitValue{upper:double lower:double}"},
      {JARA_ARM::_tc_RETURN_ID, CORBA::tk_struct, "RETURN_ID{id:long comment:string}"},
      {JARA_ARM::_tc_TimedJointPos, CORBA::tk_struct,
       "TimedJointPos{tm:IDL:RTC/Time:1.0 pos:IDL:JARA_ARM/JointPos:1.0}"},
      {JARA_ARM::_tc_ULONG, CORBA::tk_alias, "ULONG=ulong"},
      {JARA_ARM::_tc_AlarmType, CORBA::tk_enum, "AlarmType{FAULT WARNING UNKNOWN}"},
      // code is the plain unsigned long, not the ULONG alias.
      {JARA_ARM::_tc_Alarm, CORBA::tk_struct,
       "Alarm{code:ulong type:IDL:JARA_ARM/AlarmType:1.0 description:string}"},
      {JARA_ARM::_tc_AlarmSeq, CORBA::tk_alias, "AlarmSeq=sequence<IDL:JARA_ARM/Alarm:1.0>"},
      {JARA_ARM::_tc_LimitSeq, CORBA::tk_alias, "LimitSeq=sequence<IDL:JARA_ARM/LimitValue:1.0>"},
      {JARA_ARM::_tc_ManipInfo, CORBA::tk_struct,
       "ManipInfo{manufactur:string type:string axisNum:IDL:JARA_ARM/ULONG:1.0"
       " cmdCycle:IDL:JARA_ARM/ULONG:1.0 isGripper:boolean}"},
      {JARA_ARM::_tc_ManipulatorCommonInterface_Common, CORBA::tk_objref,
       "ManipulatorCommonInterface_Common"},
      {JARA_ARM::_tc_HgMatrix, CORBA::tk_alias, "HgMatrix=array<3,array<4,double>>"},
      {JARA_ARM::_tc_CarPosWithElbow, CORBA::tk_struct,
       "CarPosWithElbow{carPos:IDL:JARA_ARM/HgMatrix:1.0 elbow:double"
       " structFlag:IDL:JARA_ARM/ULONG:1.0}"},
      {JARA_ARM::_tc_CartesianSpeed, CORBA::tk_struct,
       "CartesianSpeed{translation:double rotation:double}"},
      {JARA_ARM::_tc_ManipulatorCommonInterface_Middle, CORBA::tk_objref,
       "ManipulatorCommonInterface_Middle"},
    };
    for (const auto& c : cases)
      {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.tc->kind(), c.kind);
        EXPECT_EQ(describe(c.tc), c.text);
        // The expected ID is built from the TypeCode's own name, so "Alarm" must give
        // "IDL:JARA_ARM/Alarm:1.0". Both calls are valid for aliases, structs, enums and object
        // references, the kinds in this table; on a basic type such as tk_long they would raise
        // BadKind.
        EXPECT_EQ(std::string(c.tc->id()), std::string("IDL:JARA_ARM/") + c.tc->name() + ":1.0");
      }
    // These ID strings are separate from the TypeCodes, so the loop above does not cover them.
    EXPECT_STREQ(JARA_ARM::ManipulatorCommonInterface_Common::_PD_repoId,
                 "IDL:JARA_ARM/ManipulatorCommonInterface_Common:1.0");
    EXPECT_STREQ(JARA_ARM::ManipulatorCommonInterface_Middle::_PD_repoId,
                 "IDL:JARA_ARM/ManipulatorCommonInterface_Middle:1.0");
  }

  // The aliases that members carry are full alias TypeCodes, and the two
  // sequences of double are distinct named types over equal content.
  TEST(ManipulatorTypes, MembersCarryTheNamedAliases)
  {
    // The table above sees only the repository ID of a member; here the member's TypeCode is
    // opened to show that the alias content is there too. member_type() returns a reference that
    // the caller must release, hence the _var.
    CORBA::TypeCode_var carPos = JARA_ARM::_tc_CarPosWithElbow->member_type(0);
    EXPECT_EQ(describe(carPos), "HgMatrix=array<3,array<4,double>>");
    CORBA::TypeCode_var axisNum = JARA_ARM::_tc_ManipInfo->member_type(2);
    EXPECT_EQ(describe(axisNum), "ULONG=ulong");
    CORBA::TypeCode_var tm = JARA_ARM::_tc_TimedJointPos->member_type(0);
    EXPECT_EQ(describe(tm), "Time{sec:ulong nsec:ulong}");
    // The text for Time carries no module name, so the ID is what shows that the type belongs to
    // RTC.
    EXPECT_STREQ(tm->id(), "IDL:RTC/Time:1.0");

    // equal() also compares names and repository IDs, while equivalent() first strips the aliases,
    // which leaves sequence<double> on both sides.
    EXPECT_FALSE(JARA_ARM::_tc_DoubleSeq->equal(JARA_ARM::_tc_JointPos));
    EXPECT_TRUE(JARA_ARM::_tc_DoubleSeq->equivalent(JARA_ARM::_tc_JointPos));
  }

  JARA_ARM::CarPosWithElbow samplePos()
  {
    JARA_ARM::CarPosWithElbow v{};
    for (int r = 0; r < 3; ++r)
      {
        for (int c = 0; c < 4; ++c)
          {
            // Each element gets its own value, so swapped rows and columns would show: row 1,
            // column 2 holds 12.5 and row 2, column 3 holds 23.5. All are exact in binary and can
            // be compared with ==.
            v.carPos[r][c] = 10.0 * r + c + 0.5;
          }
      }
    // In the layout test the matrix starts at offset 8 and takes 12 * 8 = 96 bytes, which puts
    // elbow at 104, structFlag at 112 and the end at 116.
    v.elbow = -1.25;
    // Four different bytes, so any wrong byte order changes the value read back.
    v.structFlag = 0x01020304;
    return v;
  }

  TEST(ManipulatorTypes, LayoutsInBothByteOrders)
  {
    std::vector<LayoutCase> cases;
    // Two time words and a zero count make 12 bytes; an empty sequence adds no padding for the
    // doubles it does not have.
    cases.push_back(layout("TimedJointPos empty", JARA_ARM::TimedJointPos{{5, 6}, {}}, 12,
                           {{0, W::U32, 5}, {4, W::U32, 6}, {8, W::U32, 0}}));
    {
      JARA_ARM::TimedJointPos v{{5, 6}, {}};
      // The count ends at offset 12, so 4 bytes of padding bring the first double to 16; the
      // second is at 24 and the total is 32.
      v.pos.length(2);
      v.pos[0] = 1.5;
      v.pos[1] = -2.5;
      cases.push_back(layout("TimedJointPos two", v, 32,
                             {{8, W::U32, 2}, {16, W::F64, 1.5}, {24, W::F64, -2.5}}));
    }
    {
      JARA_ARM::RETURN_ID v{};
      // The items are read as unsigned, so -3 is expected as 0xFFFFFFFD. A CDR string counts its
      // terminating zero: the empty comment has length 1, giving 4 + 4 + 1 = 9 bytes.
      v.id = -3;
      cases.push_back(
        layout("RETURN_ID empty", v, 9, {{0, W::U32, 0xFFFFFFFD}, {4, W::U32, 1}, {8, W::U8, 0}}));
      // Changing v here does not disturb the case added before, because layout() keeps its own
      // copy of the value. With "ok" the length is 3 and the size 4 + 4 + 3 = 11.
      v.comment = "ok";
      cases.push_back(layout("RETURN_ID ok", v, 11,
                             {{4, W::U32, 3}, {8, W::U8, 'o'}, {9, W::U8, 'k'}, {10, W::U8, 0}}));
    }
    // The final 1 puts one word before the value. Alignment counts from the start of the stream,
    // so 4 bytes of padding follow that word and the doubles land at 8 and 16; the size of 24
    // includes both.
    cases.push_back(layout("LimitValue", JARA_ARM::LimitValue{2.5, -2.5}, 24,
                           {{8, W::F64, 2.5}, {16, W::F64, -2.5}}, 1));
    // After one word the matrix starts at the next 8-aligned offset; rows
    // first.
    cases.push_back(layout("CarPosWithElbow", samplePos(), 116,
                           {{8, W::F64, 0.5},
                            {8 + 8 * 3, W::F64, 3.5},
                            {8 + 8 * (4 * 1 + 2), W::F64, 12.5},
                            {8 + 8 * 11, W::F64, 23.5},
                            {104, W::F64, -1.25},
                            {112, W::U32, 0x01020304}},
                           1));
    // Without a leading word the first double is already aligned at 0, so the 16 bytes hold no
    // padding.
    cases.push_back(layout("CartesianSpeed", JARA_ARM::CartesianSpeed{0.25, 4.0}, 16,
                           {{0, W::F64, 0.25}, {8, W::F64, 4.0}}));
    {
      // "ab" has length 3 and ends at 7, so the next length word is at 8. The unset type is an
      // empty string whose single zero byte is at 12, and padding then brings axisNum to 16. The
      // boolean takes the one byte at 24, giving 25.
      JARA_ARM::ManipInfo v{};
      v.manufactur = "ab";
      v.axisNum = 6;
      v.cmdCycle = 1000;
      v.isGripper = true;
      cases.push_back(layout("ManipInfo", v, 25,
                             {{0, W::U32, 3},
                              {4, W::U8, 'a'},
                              {8, W::U32, 1},
                              {16, W::U32, 6},
                              {20, W::U32, 1000},
                              {24, W::U8, 1}}));
    }
    {
      JARA_ARM::Alarm v{};
      // The largest unsigned long checks that no sign creeps in. The expected items are doubles,
      // which hold every 32-bit value exactly.
      v.code = 0xFFFFFFFF;
      v.type = JARA_ARM::UNKNOWN;
      v.description = "x";
      cases.push_back(
        layout("Alarm", v, 14,
               {{0, W::U32, 0xFFFFFFFF}, {4, W::U32, 2}, {8, W::U32, 2}, {12, W::U8, 'x'}}));
    }
    // Nothing has been marshalled so far: the cases hold closures, which this call runs in both
    // byte orders, reading each value back as well. A case of the wrong size is reported and its
    // items are skipped.
    expectLayouts(cases);
  }

  // The type word of an Alarm: 0 to 2 are the three kinds, anything past
  // UNKNOWN is refused.
  TEST(ManipulatorTypes, AlarmTypePastTheLastRaisesMarshal)
  {
    // Indexed by the number in the encoding, so the order here must follow the enum.
    const JARA_ARM::AlarmType kinds[] = {JARA_ARM::FAULT, JARA_ARM::WARNING, JARA_ARM::UNKNOWN};
    for (bool le : kByteOrders)
      {
        SCOPED_TRACE(orderName(le));
        JARA_ARM::Alarm alarm{};
        Bytes b = encode(alarm, le);
        // The type word takes bytes 4 to 7, after code. Its lowest byte comes first in
        // little-endian and last in big-endian; the other three stay 0 because a zeroed Alarm has
        // type FAULT, so writing pos sets the whole word to pos.
        const std::size_t low = le ? 4 : 7;
        for (CORBA::Octet pos = 0; pos <= 3; ++pos)
          {
            b[low] = pos;
            cdrMemoryStream in;
            fill(in, b, le);
            JARA_ARM::Alarm back{};
            if (pos < 3)
              {
                back <<= in;
                EXPECT_EQ(back.type, kinds[pos]);
                continue;
              }
            // Reached for 3 only. The helper gets the bytes themselves, and the stream filled
            // above stays unread.
            expectRefusedEnum<JARA_ARM::Alarm>(b, le);
          }
      }
  }

  TEST(ManipulatorTypes, SequenceCountBeyondTheDataRaisesMarshal)
  {
    for (bool le : kByteOrders)
      {
        SCOPED_TRACE(orderName(le));
        JARA_ARM::TimedJointPos v{{1, 2}, {}};
        v.pos.length(1);
        Bytes b = encode(v, le);
        // The count follows the two time words at offset 8, so its lowest byte is at 8 or 11. It
        // now claims 200 doubles, 1600 bytes, while only one double is there.
        b[le ? 8 : 11] = 200;
        cdrMemoryStream in;
        fill(in, b, le);
        JARA_ARM::TimedJointPos back{};
        EXPECT_THROW(back <<= in, CORBA::MARSHAL);
      }
  }

  TEST(ManipulatorTypes, HgMatrixArrayFunctionsAndAny)
  {
    EXPECT_EQ(JARA_ARM::HgMatrix_dup(nullptr), nullptr);
    const JARA_ARM::CarPosWithElbow pos = samplePos();
    // HgMatrix_slice is one row of 4 doubles, so copy[2][3] is row 2, column 3. The test owns this
    // allocation until the Any takes it over.
    JARA_ARM::HgMatrix_slice* copy = JARA_ARM::HgMatrix_dup(pos.carPos);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, pos.carPos);
    EXPECT_EQ(copy[2][3], 23.5);
    EXPECT_EQ(copy[1][0], 10.5);

    CORBA::Any any;
    // The true argument asks for no copy. From here on the array belongs to the Any and must not
    // be released with HgMatrix_free.
    any <<= JARA_ARM::HgMatrix_forany(copy, true); // the Any adopts the copy
    CORBA::TypeCode_var type = any.type();
    EXPECT_STREQ(type->id(), "IDL:JARA_ARM/HgMatrix:1.0");
    // After extraction this refers to storage of the Any, so it is valid only while the Any lives
    // and keeps its value, and it must not be freed.
    JARA_ARM::HgMatrix_forany out;
    ASSERT_TRUE(any >>= out);
    EXPECT_EQ(out[2][3], 23.5);
  }

  // Values in an Any keep their own type: extraction as another type fails
  // and leaves the target as it was.
  TEST(ManipulatorTypes, ValuesInAnAny)
  {
    CORBA::Any limit;
    limit <<= JARA_ARM::LimitValue{1.0, -1.0};
    // Extraction of a struct lends a pointer to the value held by the Any; it must not be deleted.
    const JARA_ARM::LimitValue* l = nullptr;
    ASSERT_TRUE(limit >>= l);
    EXPECT_EQ(l->upper, 1.0);
    EXPECT_EQ(l->lower, -1.0);

    CORBA::Any info;
    // Inserting a pointer hands over ownership, unlike the insertion by reference above, which
    // copies. That is why given is never deleted here.
    JARA_ARM::ManipInfo* given = new JARA_ARM::ManipInfo;
    given->type = "arm";
    info <<= given; // adopted
    const JARA_ARM::ManipInfo* i = nullptr;
    ASSERT_TRUE(info >>= i);
    // The same address shows that the Any kept the object itself and made no copy.
    EXPECT_EQ(i, given);
    const JARA_ARM::RETURN_ID* r = nullptr;
    EXPECT_FALSE(info >>= r);
    EXPECT_EQ(r, nullptr);

    CORBA::Any alarm;
    alarm <<= JARA_ARM::WARNING;
    // An enum is extracted by value into a variable. Starting from FAULT makes sure that WARNING
    // can only have come from the Any.
    JARA_ARM::AlarmType t = JARA_ARM::FAULT;
    ASSERT_TRUE(alarm >>= t);
    EXPECT_EQ(t, JARA_ARM::WARNING);
  }
}
