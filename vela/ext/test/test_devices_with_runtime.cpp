// A program that links the runtime library and both device libraries.
// RTC::CameraImage and Img::CameraImage (and RTC::TimedDoubleSeq and
// JARA_ARM::TimedJointPos, which have the same shape) travel side by side in
// Any values of one name-value list, in both byte orders, and each comes
// back only as its own type. The device libraries' private copy of RTC::Time
// describes the same type as the runtime library's.

#include <vela/ext/CameraCommonInterface.hh>
#include <vela/ext/ManipulatorCommonInterface_DataTypes.hh>
#include <vela/idl/BasicDataType.hh>
#include <vela/idl/InterfaceDataTypes.hh>
#include <vela/idl/SDOPackage.hh>

#include <testkit/TestOrb.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
  RTC::CameraImage rtcImage()
  {
    RTC::CameraImage v{};
    v.tm = {1, 2};
    v.width = 4;
    v.height = 3;
    v.bpp = 24;
    v.format = "rgb";
    v.fDiv = 1.5;
    v.pixels.length(2);
    v.pixels[0] = 7;
    v.pixels[1] = 8;
    return v;
  }

  Img::CameraImage imgImage()
  {
    Img::CameraImage v{};
    v.captured_time = {3, 4};
    v.image.width = 640;
    v.image.height = 480;
    v.image.format = Img::CF_JPEG;
    v.image.raw_data.length(1);
    v.image.raw_data[0] = 9;
    v.intrinsic.matrix_element[4] = 2.5;
    v.extrinsic[3][3] = 1.0;
    return v;
  }

  JARA_ARM::TimedJointPos jointPos()
  {
    JARA_ARM::TimedJointPos v{{5, 6}, {}};
    v.pos.length(1);
    v.pos[0] = 0.25;
    return v;
  }

  RTC::TimedDoubleSeq doubles()
  {
    RTC::TimedDoubleSeq v{{7, 8}, {}};
    v.data.length(1);
    v.data[0] = 0.25;
    return v;
  }

  SDOPackage::NVList mixedList()
  {
    SDOPackage::NVList list;
    list.length(4);
    list[0].name = "rtc";
    list[0].value <<= rtcImage();
    list[1].name = "img";
    list[1].value <<= imgImage();
    list[2].name = "doubles";
    list[2].value <<= doubles();
    list[3].name = "joints";
    list[3].value <<= jointPos();
    return list;
  }

  // Checks every entry: its TypeCode's ID, extraction as its own type with
  // its values, and refusal as the type it could be confused with.
  void expectEntries(const SDOPackage::NVList& list)
  {
    ASSERT_EQ(list.length(), 4u);
    const char* ids[] = {"IDL:RTC/CameraImage:1.0", "IDL:Img/CameraImage:1.0",
                         "IDL:RTC/TimedDoubleSeq:1.0", "IDL:JARA_ARM/TimedJointPos:1.0"};
    for (CORBA::ULong i = 0; i < 4; ++i)
      {
        CORBA::TypeCode_var type = list[i].value.type();
        EXPECT_STREQ(type->id(), ids[i]) << list[i].name.in();
      }

    const RTC::CameraImage* rtc = nullptr;
    const Img::CameraImage* img = nullptr;
    EXPECT_FALSE(list[0].value >>= img);
    EXPECT_FALSE(list[1].value >>= rtc);
    ASSERT_TRUE(list[0].value >>= rtc);
    ASSERT_TRUE(list[1].value >>= img);
    EXPECT_EQ(rtc->tm.sec, 1u);
    EXPECT_STREQ(rtc->format, "rgb");
    EXPECT_EQ(rtc->pixels[1], 8);
    EXPECT_EQ(img->captured_time.nsec, 4u);
    EXPECT_EQ(img->image.format, Img::CF_JPEG);
    EXPECT_EQ(img->intrinsic.matrix_element[4], 2.5);
    EXPECT_EQ(img->extrinsic[3][3], 1.0);

    const RTC::TimedDoubleSeq* d = nullptr;
    const JARA_ARM::TimedJointPos* j = nullptr;
    EXPECT_FALSE(list[2].value >>= j);
    EXPECT_FALSE(list[3].value >>= d);
    ASSERT_TRUE(list[2].value >>= d);
    ASSERT_TRUE(list[3].value >>= j);
    EXPECT_EQ(d->tm.sec, 7u);
    EXPECT_EQ(j->tm.sec, 5u);
    EXPECT_EQ(j->pos[0], 0.25);
  }

  TEST(DevicesWithRuntime, CameraImagesOfBothModulesStayApartInAnys)
  {
    const SDOPackage::NVList list = mixedList();
    expectEntries(list);
    for (bool littleEndian : {true, false})
      {
        SCOPED_TRACE(littleEndian ? "little-endian" : "big-endian");
        cdrMemoryStream s;
        s.setByteSwapFlag(littleEndian);
        list >>= s;
        SDOPackage::NVList back;
        back <<= s;
        expectEntries(back);
      }
  }

  // Both copies describe RTC::Time alike, so a peer sees one type.
  TEST(DevicesWithRuntime, PrivateTimeTypeCodeEqualsTheRuntimeOne)
  {
    CORBA::TypeCode_var camera = Img::_tc_CameraImage->member_type(0);
    CORBA::TypeCode_var arm = JARA_ARM::_tc_TimedJointPos->member_type(0);
    EXPECT_TRUE(camera->equal(RTC::_tc_Time));
    EXPECT_TRUE(arm->equal(RTC::_tc_Time));
  }
}
