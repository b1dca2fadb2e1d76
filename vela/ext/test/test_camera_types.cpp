// Module Img as a peer sees it: the declarations of the IDL file in order,
// repository IDs and TypeCodes, the CDR form of camera values in both byte
// orders, the refusal of colour formats past the last, and camera values in
// an Any. The program links the camera library alone.

#include "DeviceTestSupport.h"
#include "IdlOrder.h"

#include <vela/ext/CameraCommonInterface.hh>

#include <testkit/TestOrb.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using datatypes_test::Bytes;
using datatypes_test::encode;
using datatypes_test::expectRoundTrip;
using datatypes_test::fill;
using datatypes_test::readDouble;
using datatypes_test::readUnsigned;
using namespace device_test;

namespace
{
  const bool kByteOrders[] = {true, false};

  TEST(CameraTypes, IdlDeclaresEveryNameInOrder)
  {
    expectDeclaredInOrder(VELA_EXT_IDL_DIR "/CameraCommonInterface.idl",
                          {"Vec3", "Mat44", "ColorFormat", "ImageData", "CameraIntrinsicParameter",
                           "CameraImage", "TimedCameraImage", "MultiCameraImage",
                           "TimedMultiCameraImage", "NamedValue", "NVList", "CameraDeviceProfile",
                           "CameraCaptureService", "take_one_frame", "take_multi_frames",
                           "start_continuous", "stop_continuous", "getProfile"});
  }

  // What a peer matches on: kind, name and unprefixed repository ID of
  // every declaration, and the members of each in order.
  TEST(CameraTypes, TypeCodesCarryTheDeclarations)
  {
    struct Case
    {
      CORBA::TypeCode_ptr tc;
      CORBA::TCKind kind;
      std::string text;
    };
    const std::vector<Case> cases = {
      {Img::_tc_Vec3, CORBA::tk_alias, "Vec3=array<3,double>"},
      {Img::_tc_Mat44, CORBA::tk_alias, "Mat44=array<4,array<4,double>>"},
      {Img::_tc_ColorFormat, CORBA::tk_enum,
       "ColorFormat{CF_UNKNOWN CF_RGB CF_GRAY CF_JPEG CF_PNG RGB RLE8 RLE RAW RGBA RGBT"
       " AYUV CLJR CYUV GREY IRAW IUYV IY41 IYU1 IYU2 HDYC UYNV UYVP V210 V422 V655 VYUV"
       " YUNV YVYU Y41P Y211 Y41T Y42T YUVP Y800 Y8 Y16}"},
      {Img::_tc_ImageData, CORBA::tk_struct,
       "ImageData{width:long height:long format:IDL:Img/ColorFormat:1.0"
       " raw_data:sequence<octet>}"},
      {Img::_tc_CameraIntrinsicParameter, CORBA::tk_struct,
       "CameraIntrinsicParameter{matrix_element:array<5,double>"
       " distortion_coefficient:sequence<double>}"},
      {Img::_tc_CameraImage, CORBA::tk_struct,
       "CameraImage{captured_time:IDL:RTC/Time:1.0 image:IDL:Img/ImageData:1.0"
       " intrinsic:IDL:Img/CameraIntrinsicParameter:1.0 extrinsic:IDL:Img/Mat44:1.0}"},
      {Img::_tc_TimedCameraImage, CORBA::tk_struct,
       "TimedCameraImage{tm:IDL:RTC/Time:1.0 data:IDL:Img/CameraImage:1.0 error_code:long}"},
      {Img::_tc_MultiCameraImage, CORBA::tk_struct,
       "MultiCameraImage{image_seq:sequence<IDL:Img/CameraImage:1.0> camera_set_id:long}"},
      {Img::_tc_TimedMultiCameraImage, CORBA::tk_struct,
       "TimedMultiCameraImage{tm:IDL:RTC/Time:1.0 data:IDL:Img/MultiCameraImage:1.0"
       " error_code:long}"},
      {Img::_tc_NamedValue, CORBA::tk_struct, "NamedValue{name:string value:string}"},
      {Img::_tc_NVList, CORBA::tk_alias, "NVList=sequence<IDL:Img/NamedValue:1.0>"},
      {Img::_tc_CameraDeviceProfile, CORBA::tk_struct,
       "CameraDeviceProfile{devtypeid:string guid:string unit:short vendor_name:string"
       " model_name:string intrinsic:IDL:Img/CameraIntrinsicParameter:1.0"
       " properties:IDL:Img/NVList:1.0}"},
      {Img::_tc_CameraCaptureService, CORBA::tk_objref, "CameraCaptureService"},
    };
    for (const auto& c : cases)
      {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.tc->kind(), c.kind);
        EXPECT_EQ(describe(c.tc), c.text);
        EXPECT_EQ(std::string(c.tc->id()), std::string("IDL:Img/") + c.tc->name() + ":1.0");
      }
    EXPECT_STREQ(Img::CameraCaptureService::_PD_repoId, "IDL:Img/CameraCaptureService:1.0");
  }

  // The library builds its own TypeCode of RTC::Time, with the runtime
  // library's ID and members.
  TEST(CameraTypes, TimeStampIsTheBasicTimeType)
  {
    CORBA::TypeCode_var time = Img::_tc_CameraImage->member_type(0);
    EXPECT_EQ(describe(time), "Time{sec:ulong nsec:ulong}");
    EXPECT_STREQ(time->id(), "IDL:RTC/Time:1.0");
  }

  Img::CameraImage sampleImage()
  {
    Img::CameraImage v{};
    v.captured_time = {1, 2};
    v.image.width = 640;
    v.image.height = -480;
    v.image.format = Img::Y16;
    v.image.raw_data.length(3);
    for (CORBA::ULong i = 0; i < 3; ++i)
      {
        v.image.raw_data[i] = static_cast<CORBA::Octet>(0xA0 + i);
      }
    for (int i = 0; i < 5; ++i)
      {
        v.intrinsic.matrix_element[i] = 0.5 + i;
      }
    v.intrinsic.distortion_coefficient.length(1);
    v.intrinsic.distortion_coefficient[0] = -3.25;
    for (int r = 0; r < 4; ++r)
      {
        for (int c = 0; c < 4; ++c)
          {
            v.extrinsic[r][c] = 10.0 * r + c;
          }
      }
    return v;
  }

  // Time, image data, intrinsic parameters, then the 16 doubles of the
  // extrinsic matrix row by row, each aligned to its own size.
  TEST(CameraTypes, CameraImageLayoutInBothByteOrders)
  {
    const Img::CameraImage v = sampleImage();
    for (bool le : kByteOrders)
      {
        SCOPED_TRACE(le ? "little-endian" : "big-endian");
        const Bytes b = encode(v, le);
        ASSERT_EQ(b.size(), 216u);
        EXPECT_EQ(readUnsigned(b, 0, 4, le), 1u);
        EXPECT_EQ(readUnsigned(b, 4, 4, le), 2u);
        EXPECT_EQ(readUnsigned(b, 8, 4, le), 640u);
        EXPECT_EQ(readUnsigned(b, 12, 4, le), static_cast<CORBA::ULong>(-480));
        EXPECT_EQ(readUnsigned(b, 16, 4, le), 36u);
        EXPECT_EQ(readUnsigned(b, 20, 4, le), 3u);
        EXPECT_EQ((Bytes{b[24], b[25], b[26]}), (Bytes{0xA0, 0xA1, 0xA2}));
        EXPECT_EQ(readDouble(b, 32, le), 0.5);
        EXPECT_EQ(readDouble(b, 64, le), 4.5);
        EXPECT_EQ(readUnsigned(b, 72, 4, le), 1u);
        EXPECT_EQ(readDouble(b, 80, le), -3.25);
        EXPECT_EQ(readDouble(b, 88, le), 0.0);
        EXPECT_EQ(readDouble(b, 88 + 8 * (4 * 1 + 2), le), 12.0);
        EXPECT_EQ(readDouble(b, 208, le), 33.0);
        expectRoundTrip<Img::CameraImage>(b, le);
      }
  }

  TEST(CameraTypes, EmptyValuesCarryOnlyTheirCounts)
  {
    for (bool le : kByteOrders)
      {
        SCOPED_TRACE(le ? "little-endian" : "big-endian");
        Img::MultiCameraImage multi{};
        multi.camera_set_id = 7;
        const Bytes m = encode(multi, le);
        ASSERT_EQ(m.size(), 8u);
        EXPECT_EQ(readUnsigned(m, 0, 4, le), 0u);
        EXPECT_EQ(readUnsigned(m, 4, 4, le), 7u);
        expectRoundTrip<Img::MultiCameraImage>(m, le);

        // Empty strings are a length of 1 and the terminating zero.
        Img::CameraDeviceProfile profile{};
        profile.unit = -2;
        const Bytes p = encode(profile, le);
        ASSERT_EQ(p.size(), 80u);
        for (std::size_t at : {0u, 8u, 16u, 24u})
          {
            EXPECT_EQ(readUnsigned(p, at, 4, le), 1u) << at;
            EXPECT_EQ(p[at + 4], 0) << at;
          }
        EXPECT_EQ(readUnsigned(p, 14, 2, le), 0xFFFEu);
        EXPECT_EQ(readUnsigned(p, 72, 4, le), 0u);
        EXPECT_EQ(readUnsigned(p, 76, 4, le), 0u);
        expectRoundTrip<Img::CameraDeviceProfile>(p, le);
      }
  }

  // The format word of an ImageData: the last enumerator is accepted, the
  // next number is not.
  TEST(CameraTypes, ColorFormatPastTheLastRaisesMarshal)
  {
    for (bool le : kByteOrders)
      {
        SCOPED_TRACE(le ? "little-endian" : "big-endian");
        Img::ImageData data{};
        data.format = Img::Y16;
        Bytes b = encode(data, le);
        {
          cdrMemoryStream in;
          fill(in, b, le);
          Img::ImageData back{};
          back <<= in;
          EXPECT_EQ(back.format, Img::Y16);
        }
        b[le ? 8 : 11] = 37;
        expectRefusedEnum<Img::ImageData>(b, le);
      }
  }

  // An Any keeps the camera type's own ID across marshalling, and a value
  // of another type cannot be taken out as a camera image.
  TEST(CameraTypes, CameraImageInAnAny)
  {
    CORBA::Any any;
    any <<= sampleImage();
    CORBA::TypeCode_var type = any.type();
    EXPECT_STREQ(type->id(), "IDL:Img/CameraImage:1.0");

    for (bool le : kByteOrders)
      {
        cdrMemoryStream s;
        s.setByteSwapFlag(le);
        any >>= s;
        CORBA::Any back;
        back <<= s;
        const Img::CameraImage* image = nullptr;
        ASSERT_TRUE(back >>= image);
        EXPECT_EQ(encode(*image, le), encode(sampleImage(), le));
        const Img::TimedCameraImage* timed = nullptr;
        EXPECT_FALSE(back >>= timed);
      }

    Img::Mat44 m{};
    m[3][1] = 2.5;
    CORBA::Any matrix;
    matrix <<= Img::Mat44_forany(m);
    Img::Mat44_forany out;
    ASSERT_TRUE(matrix >>= out);
    EXPECT_EQ(out[3][1], 2.5);
  }
}
