// The compressed copies staged beside client files for clients that accept gzip.
#include "ResourceTesting.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace ResourceTesting;

namespace
{
    class ResourceStagingTest : public ::testing::Test, public CResourceFixture
    {
    protected:
        // Loads resource "r" with one client file f.txt of this content; its staged path.
        std::string Load(const std::string& content)
        {
            AddResource("r", "<meta><file src=\"f.txt\" type=\"client\"/></meta>", {{"f.txt", content}});
            CResource* pResource = m_pManager->EnsureLoadedResource("r", "/resources/r", nullptr, false);
            EXPECT_TRUE(pResource->LoadMeta(true));
            return m_Root.Path() + "/htdocs/resources/r/" + pResource->GetClientFiles()[0].m_strHashName;
        }
    };
}

TEST_F(ResourceStagingTest, ACompressibleFileGetsAGzipCopyThatGoesWhenItNoLongerPays)
{
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += "the same line again\n";
    std::string staged = Load(text);
    ASSERT_TRUE(std::filesystem::exists(staged + ".gz"));
    EXPECT_LT(std::filesystem::file_size(staged + ".gz"), text.size());
    EXPECT_FALSE(std::filesystem::exists(staged + ".gz.tmp"));

    // Reloaded with content too small to compress: the old copy must not be served for it.
    EXPECT_EQ(Load("x"), staged);
    EXPECT_EQ(std::filesystem::file_size(staged), 1u);
    EXPECT_FALSE(std::filesystem::exists(staged + ".gz"));
}
