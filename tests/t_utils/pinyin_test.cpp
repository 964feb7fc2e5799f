#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "t_utils/pinyin.hpp"

namespace vyx::utils {
namespace {

TEST(PinyinSortKey, Cases) {
  struct Case {
    const char* name;
    const char* key;
  } cases[] = {
      {"Holiday.jpg", "Holiday.jpg"},
      {"IMG_2.jpg", "IMG_0000000002.jpg"},
      {"IMG_10.jpg", "IMG_0000000010.jpg"},
      {"123456789012.png", "123456789012.png"},      // 12 digits stay as they are
      {"1234567890", "1234567890"},                  // exactly 10 too
      {"a1b22", "a0000000001b0000000022"},
      {"中国.png", "zhongguo.png"},
      {"北京2024.jpg", "beijing0000002024.jpg"},
      {"张伟的照片", "zhangweidezhaopian"},
      {"上海 外滩.JPG", "shanghai waitan.JPG"},
      {"〇", "ling"},                                 // U+3007, the table's first entry
      {"𰻝𰻝面", "biangbiangmian"},                    // outside the BMP
      {"😀1.jpg", "😀0000000001.jpg"},                // not in the table: kept
      {"Ünïcödé", "Ünïcödé"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pinyin_sort_key(c.name), c.key) << c.name;
}

TEST(PinyinSortKey, OrdersNumbersByValueAndChineseByPronunciation) {
  std::vector<std::string> names = {"img10", "img2", "img1", "赵", "李", "abc"};
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return pinyin_sort_key(a) < pinyin_sort_key(b); });
  // 李 li, 赵 zhao
  EXPECT_EQ(names, (std::vector<std::string>{"abc", "img1", "img2", "img10", "李", "赵"}));
}

TEST(PinyinSortKey, TableReadings) {
  EXPECT_EQ(pinyin_of(U'绿'), "lv");      // ü is written v
  EXPECT_EQ(pinyin_of(U'行'), "xing");    // one reading: the first
  EXPECT_EQ(pinyin_of(U'A'), std::nullopt);
  EXPECT_EQ(pinyin_of(0x4E00), "yi");
}

}  // namespace
}  // namespace vyx::utils
