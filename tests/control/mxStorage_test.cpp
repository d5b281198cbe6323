/*
 * Tests for the stored-item storage, where items pack bytes at a chosen compression level, unpack
 * them, and read or write a layout value made of a 32-bit count and the held bytes. Each test
 * builds its own TmxStorage and adds items through StoredItems, except those that read the
 * built-in storages and the resource port. The cases cover round trips at every level, a one-time
 * unpack by GetStream, ratios, case-blind unique names, damaged data raising std::runtime_error,
 * concurrent readers and line splitting.
 */
#include "formats/mxStorage.h"
#include "scene/Ports.h"

#include <gtest/gtest.h>

#include <thread>

namespace cx {
namespace {

// Copies each char of the string as one byte, so text and packed or unpacked output compare as
// byte vectors.
std::vector<uint8_t> Bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(StoredItems, PackAndUnpackRoundTripAtEveryLevel)
{
    std::string text;
    for (int i = 0; i < 500; ++i)
        text += "line " + std::to_string(i) + "\r\n";
    // At clnone the held size is the text size. At other levels FileSize keeps the unpacked size
    // while Size() is the packed one, which the 500 similar lines make smaller.
    for (TmxCompressionLevel c : {clnone, clfastest, cldefault, clmax}) {
        TmxStorage s;
        TmxStoredItem& item = s.StoredItems.Add();
        item.SetCompression(c);
        item.LoadFromBytes(Bytes(text));
        EXPECT_EQ(item.SaveToBytes(), Bytes(text)) << c;
        if (c == clnone) {
            EXPECT_EQ(item.Size(), int32_t(text.size()));
        } else {
            EXPECT_EQ(item.FileSize, int32_t(text.size()));
            EXPECT_LT(item.Size(), int32_t(text.size()));
        }
        // the held value of a layout: 32-bit count and the held bytes
        std::vector<uint8_t> value = item.WriteStoredItemProperty();
        EXPECT_EQ(value.size(), size_t(item.Size()) + 4);
        TmxStoredItem& copy = s.StoredItems.Add();
        // The copy gets only the level and unpacked size from SetHeld, with no bytes, so its
        // content comes from the layout value alone.
        copy.SetHeld(c, {}, item.FileSize);
        copy.ReadStoredItemProperty(value);
        EXPECT_EQ(copy.SaveToBytes(), Bytes(text));
    }
}

TEST(StoredItems, GetStreamUnpacksForGoodAndReportsFullRatio)
{
    TmxStorage s;
    TmxStoredItem& item = s.StoredItems.Add();
    item.SetCompression(clmax);
    std::string text(3313, 'x');
    item.LoadFromBytes(Bytes(text));
    EXPECT_EQ(item.FileSize, 3313);
    const int32_t packed = item.Size();
    EXPECT_LT(packed, 3313);
    // The storage ratio is packed size over unpacked size times 100, formatted by FormatRatio.
    // Once GetStream has run, the item holds its bytes at clnone and reports 100.00%.
    EXPECT_EQ(s.Ratio(), FormatRatio(double(packed) / 3313 * 100));
    auto stream = item.GetStream();
    EXPECT_EQ(std::string(stream.begin(), stream.end()), text);
    EXPECT_EQ(item.Compression(), clnone);
    EXPECT_EQ(item.Size(), 3313);
    EXPECT_EQ(item.Ratio(), "100.00%");
    // later calls hand out the same bytes
    EXPECT_EQ(item.GetStream().data(), stream.data());
}

TEST(StoredItems, RatioOfEmptyItemsIsAHundredPercent)
{
    TmxStorage s;
    // With no bytes held, both the storage and a fresh item give "100%", without the two decimals
    // shown once an item has bytes.
    EXPECT_EQ(s.Ratio(), "100%");
    EXPECT_EQ(s.StoredItems.Add().Ratio(), "100%");
    EXPECT_EQ(s.Version(), "0.277");
}

TEST(StoredItems, NamesAreUniqueWithoutRegardToCase)
{
    TmxStorage s;
    TmxStoredItem& a = s.StoredItems.Add();
    TmxStoredItem& b = s.StoredItems.Add();
    EXPECT_EQ(a.Name(), "mxStoredItem1");
    EXPECT_EQ(b.Name(), "mxStoredItem2");
    a.SetDisplayName("mx2");
    a.SetDisplayName("MX2"); // same name in other case: no change, no error
    EXPECT_EQ(a.Name(), "mx2");
    try {
        // b may not take a name that differs from a's only in case; the thrown message is checked
        // word for word.
        b.SetDisplayName("Mx2");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Duplicated stored item name");
    }
    // the automatic name skips numbers already in use
    b.SetDisplayName("mxStoredItem3");
    // a now answers to mx2 and b to mxStoredItem3, so 1 is free again and becomes the next
    // automatic name; FindItem also ignores case.
    EXPECT_EQ(s.StoredItems.Add().Name(), "mxStoredItem1");
    EXPECT_EQ(s.FindItem("MX2"), &a);
    EXPECT_EQ(s.FindItem("nothing"), nullptr);
}

TEST(StoredItems, DamagedDataIsAnErrorNotAnOverread)
{
    TmxStorage s;
    TmxStoredItem& item = s.StoredItems.Add();
    item.SetDisplayName("broken");
    item.SetCompression(cldefault);
    item.LoadFromBytes(Bytes(std::string(10000, 'a')));
    std::vector<uint8_t> held = item.HeldBytes();
    // truncated stream
    item.SetHeld(cldefault, std::vector<uint8_t>(held.begin(), held.begin() + long(held.size() / 2)), 10000);
    EXPECT_THROW(item.GetStream(), std::runtime_error);
    // garbage
    item.SetHeld(cldefault, Bytes("not a zlib stream at all"), 10000);
    // SaveToBytes unpacks as well, so bytes held under cldefault that are not a stream fail there
    // too.
    EXPECT_THROW(item.SaveToBytes(), std::runtime_error);
    // a layout value whose count runs past its end
    std::vector<uint8_t> value = {0xFF, 0, 0, 0, 1, 2, 3};
    EXPECT_THROW(item.ReadStoredItemProperty(value), std::runtime_error);
}

TEST(StoredItems, BuiltInItemsAreOurs)
{
    TmxStorage& mx = BuiltInStorage("frmMain.mx");
    ASSERT_NE(mx.FindItem("MX2"), nullptr);
    EXPECT_EQ(mx.FindItem("mx2")->FileName, "Resource.txt");
    // The built-in item may be held packed at clmax or unpacked, and either passes.
    EXPECT_EQ(mx.FindItem("mx2")->Compression() == clmax || mx.FindItem("mx2")->Compression() == clnone,
              true);
    auto hdr = StoredItemBytes("frmMain.mx", "mxhdr");
    std::string head(hdr.begin(), hdr.begin() + 10);
    EXPECT_EQ(head, "#?RADIANCE");
    auto png = StoredItemBytes("frmMain.mx", "mxDiff");
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png[1], 'P');
    for (const char* name : {"Standard", "Emitter", "Grass"})
        EXPECT_NE(BuiltInStorage("frmMain.mxIcn").FindItem(name), nullptr) << name;
    EXPECT_NE(BuiltInStorage("frmColor.mxStorage1").FindItem("UpArrow"), nullptr);
    EXPECT_NE(BuiltInStorage("frmColor.mxStorage1").FindItem("DnArrow"), nullptr);
    EXPECT_EQ(BuiltInStorage("frmStandardMaterial.mxStorage1").FindItem("mxLock")->Compression(), clnone);
    EXPECT_NE(BuiltInStorage("frmSunSky.mx").FindItem("mxtz"), nullptr);
    EXPECT_THROW(BuiltInStorage("frmNothing.mx"), std::runtime_error);
}

TEST(StoredItems, ResourcePortFindsTheItemsOfEveryBuiltInStorage)
{
    // The port finds an item by its name alone across the built-in storages, without the storage
    // name that StoredItemBytes needs.
    IResourceStore& store = BuiltInResourceStore();
    const auto hdr = store.FindItem("mxhdr");
    ASSERT_TRUE(hdr);
    const auto stored = StoredItemBytes("frmMain.mx", "mxhdr");
    EXPECT_EQ(*hdr, std::vector<uint8_t>(stored.begin(), stored.end()));
    // the arrows of the colour dialog live in a storage of their own
    EXPECT_TRUE(store.FindItem("DnArrow"));
    EXPECT_TRUE(store.FindItem("mxtz"));
    EXPECT_FALSE(store.FindItem("no such item"));
    EXPECT_EQ(store.ResourceLine(5), ResourceLine(5));
    // A line number past the resource lines gives an empty string rather than an error, as 21 and
    // -1 do below.
    EXPECT_EQ(store.ResourceLine(100000), "");
}

TEST(StoredItems, ResourceLines)
{
    EXPECT_EQ(ResourceLine(1), "a 3D photorealistic renderer for Sketchup.");
    EXPECT_EQ(ResourceLine(5).rfind("Candelorix - ", 0), 0u);
    EXPECT_EQ(ResourceLine(5), "Candelorix - " + ResourceLine(0));
    EXPECT_EQ(ResourceLine(9), "80");
    EXPECT_EQ(ResourceLine(17), "/CurVer4.txt");
    EXPECT_FALSE(ResourceLine(16).empty());
    EXPECT_EQ(ResourceLine(20).rfind("iVBORw0KGgo", 0), 0u); // Base64 of a PNG signature
    EXPECT_EQ(ResourceLine(21), "");
    EXPECT_EQ(ResourceLine(-1), "");
}

TEST(StoredItems, ConcurrentReadersSeeTheSameBytes)
{
    TmxStorage s;
    TmxStoredItem& item = s.StoredItems.Add();
    item.SetCompression(clmax);
    std::string text(200000, 'q');
    item.LoadFromBytes(Bytes(text));
    std::vector<std::thread> readers;
    std::atomic<int> good{0};
    // Four threads unpack the same clmax item at once, and each must get the whole text back.
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            auto b = item.GetStream();
            if (std::string(b.begin(), b.end()) == text) ++good;
        });
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(good.load(), 4);
}

TEST(StoredItems, SplitLinesLikeAStringList)
{
    // A trailing break adds no empty last line. CR, LF and CRLF each end a line, an empty line
    // between two breaks is kept, and empty text gives no lines.
    EXPECT_EQ(SplitTextLines("a\r\nb\r\n"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(SplitTextLines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(SplitTextLines("a\rb"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(SplitTextLines("").empty());
}

} // namespace
} // namespace cx
