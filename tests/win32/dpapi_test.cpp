// The data-protection API round trip the stored sign-in relies on.

#include "core/storage/dpapi_win.h"

#include <gtest/gtest.h>

TEST(Dpapi, VietnameseTextComesBackWhole) {
    const std::string plain = "Mật khẩu của Nguyễn Văn An: Kalvor@2026";
    const auto blob = dpapi::protect(plain);
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->find(plain), std::string::npos) << "the blob holds the text in the clear";
    EXPECT_EQ(dpapi::unprotect(*blob), plain);
}

TEST(Dpapi, EmptyTextRoundTrips) {
    const auto blob = dpapi::protect("");
    ASSERT_TRUE(blob);
    EXPECT_EQ(dpapi::unprotect(*blob), std::string());
}

TEST(Dpapi, AlteredOrForeignBlobsReadAsNone) {
    const auto blob = dpapi::protect("access-token");
    ASSERT_TRUE(blob);
    // The sealed text and the signature at the end of the blob.
    for (const size_t at : {blob->size() - 40, blob->size() - 1}) {
        std::string altered = *blob;
        altered[at] = char(altered[at] ^ 0x5a);
        EXPECT_EQ(dpapi::unprotect(altered), std::nullopt) << "byte " << at;
    }
    EXPECT_EQ(dpapi::unprotect(blob->substr(0, blob->size() - 4)), std::nullopt);
    EXPECT_EQ(dpapi::unprotect("not a blob"), std::nullopt);
    EXPECT_EQ(dpapi::unprotect(""), std::nullopt);
}
