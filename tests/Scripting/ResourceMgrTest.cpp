/*
 * Tests the resource manager's discovery of resource folders, bracketed group folders and .tar
 * archives, and its lookup by a CRC-32 key of the lowered name. They also check what
 * RefreshResources logs for added, removed and reloaded resources, and that a resource which fails
 * to load is dropped. Further tests cover a running resource taking new scripts across a refresh,
 * and ClearAllResources stopping a dependency cycle even when stop hooks refuse. The last test
 * checks that a resource held by a Strong reference outlives its manager.
 */
#include "ResourceTesting.h"
#include "TarBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace ResourceTesting;
using namespace TestSupport;

namespace
{
    // Sets an author so a test can confirm the meta was actually read, for example from inside an
    // archive.
    const char* const META = "<meta author=\"a\" version=\"1\"/>";

    // Converts BuildTar's bytes into a std::string so Write can store them as a file.
    std::string Tar(const std::vector<tTarMember>& members)
    {
        std::vector<unsigned char> bytes = BuildTar(members);
        return std::string(bytes.begin(), bytes.end());
    }

    class ResourceMgrTest : public ::testing::Test, public CResourceFixture
    {
    };
}

TEST_F(ResourceMgrTest, DiscoversFoldersGroupsAndArchives)
{
    // The scan should find plain, a, b and Race. [games] and [deeper] are groups searched at any
    // depth, .hidden is skipped and notes.txt is ignored, which gives the count of 4.
    AddResource("plain", META);
    AddResource("[games]/a", META);
    AddResource("[games]/[deeper]/b", META);
    AddResource(".hidden", META);
    Write("resources/Race.tar", Tar({{"meta.xml", META}}));
    Write("resources/notes.txt", "not a resource");
    m_pManager->RefreshResources(false);

    EXPECT_EQ(m_pManager->GetResourceCount(), 4u);
    ASSERT_NE(Find("plain"), nullptr);
    EXPECT_EQ(Find("plain")->GetDirectoryPath(), "/resources/plain");
    ASSERT_NE(Find("a"), nullptr);
    EXPECT_EQ(Find("a")->GetDirectoryPath(), "/resources/[games]/a");
    ASSERT_NE(Find("b"), nullptr);
    EXPECT_EQ(Find("b")->GetDirectoryPath(), "/resources/[games]/[deeper]/b");
    EXPECT_EQ(Find("[games]"), nullptr);
    EXPECT_EQ(Find(".hidden"), nullptr);

    // Lookup ignores case, while GetName keeps the archive's own case without ".tar".
    CResource* pRace = Find("race");
    ASSERT_NE(pRace, nullptr);
    EXPECT_EQ(pRace->GetName(), "Race");
    EXPECT_EQ(pRace, Find("RACE"));
    EXPECT_EQ(pRace->GetArchivePath(), "/resources/Race.tar");
    EXPECT_TRUE(pRace->GetDirectoryPath().empty());
    EXPECT_EQ(pRace->GetAuthor(), "a");
}

TEST_F(ResourceMgrTest, KeysAreCrc32OfTheLoweredName)
{
    // "123456789" is the usual check input for CRC algorithms, so this pins which CRC-32 variant
    // produces the key.
    EXPECT_EQ(CResourceMgr::GetResourceKey("123456789"), 0xCBF43926u);
    EXPECT_EQ(CResourceMgr::GetResourceKey("Race"), CResourceMgr::GetResourceKey("rACE"));
    CResource* pFirst = m_pManager->EnsureLoadedResource("Race", "/resources/Race", nullptr, false);
    // A different case and an archive path still map to the same key, so the first object comes
    // back unchanged.
    EXPECT_EQ(m_pManager->EnsureLoadedResource("race", nullptr, "/resources/race.tar", false), pFirst);
    // A folder path, once known, is not replaced by an archive seen later.
    EXPECT_EQ(pFirst->GetDirectoryPath(), "/resources/Race");
    EXPECT_EQ(pFirst->GetArchivePath(), "");
}

TEST_F(ResourceMgrTest, RefreshReportsAddedRemovedAndReloaded)
{
    AddResource("keep", META);
    AddResource("change", META);
    AddResource("gone", META);
    m_pManager->RefreshResources(false);
    ASSERT_EQ(m_pManager->GetResourceCount(), 3u);
    // Started so that removing it must also stop it, which the STOP log line shows.
    ASSERT_TRUE(Find("gone")->Start());

    std::filesystem::remove_all(m_Root.Path() + "/resources/gone");
    // Only "change" gets a new meta, so "keep" must not be reported as reloaded.
    AddResource("change", "<meta author=\"b\"/>");
    AddResource("fresh", META);
    CLogRecorder log;
    m_pManager->RefreshResources(true);

    EXPECT_TRUE(log.Has("Removing resource gone")) << log.All();
    EXPECT_TRUE(log.Has("STOP: Resource gone stopped.")) << log.All();
    EXPECT_TRUE(log.Has("Found new resource fresh")) << log.All();
    EXPECT_TRUE(log.Has("Reloaded resource change")) << log.All();
    EXPECT_FALSE(log.Has("Reloaded resource keep")) << log.All();
    // After the refresh the cache holds keep, change and fresh: 3 resources.
    EXPECT_TRUE(log.Has("3 resources in the resource cache")) << log.All();
    EXPECT_EQ(Find("gone"), nullptr);
    EXPECT_EQ(Find("change")->GetAuthor(), "b");
}

TEST_F(ResourceMgrTest, ResourceThatFailsToLoadIsRemovedWithItsDependants)
{
    AddResource("base", "<meta/>");
    AddResource("user", "<meta><dependency src=\"base\"/></meta>");
    m_pManager->RefreshResources(false);
    ASSERT_NE(Find("user"), nullptr);
    ASSERT_EQ(Find("user")->GetDependencies().size(), 1u);

    // The new meta names a dependency that does not exist, so this refresh fails the load and
    // removes "user". "base" stays because it depends on nothing.
    AddResource("user", "<meta><dependency src=\"missing\"/></meta>");
    CLogRecorder log;
    m_pManager->RefreshResources(false);
    EXPECT_TRUE(log.Has("Unable to find dependency missing for resource user!", LOG_WARN)) << log.All();
    EXPECT_TRUE(log.Has("Failed to load resource user!", LOG_WARN)) << log.All();
    EXPECT_EQ(Find("user"), nullptr);
    EXPECT_NE(Find("base"), nullptr);
}

TEST_F(ResourceMgrTest, RunningResourceKeepsRunningAcrossRefreshWithNewScripts)
{
    AddResource("live", "<meta><script src=\"a.lua\" type=\"server\" language=\"lua\"/></meta>", {{"a.lua", "one"}});
    m_pManager->RefreshResources(false);
    CResource* pLive = Find("live");
    ASSERT_TRUE(pLive->Start());
    // While "live" is running, a.lua is swapped for b.lua in its meta.
    AddResource("live", "<meta><script src=\"b.lua\" type=\"server\" language=\"lua\"/></meta>", {{"b.lua", "two"}});
    m_pManager->RefreshResources(true);
    // The same object stays in place and keeps running, but its scripts now come from the new
    // meta.
    ASSERT_EQ(Find("live"), pLive);
    EXPECT_TRUE(pLive->IsRunning());
    ASSERT_EQ(pLive->GetServerScripts().size(), 1u);
    EXPECT_EQ(*pLive->GetServerScripts()[0].m_pContent, "two");
}

TEST_F(ResourceMgrTest, ClearAllStopsEverythingEvenWhenAStopIsPrevented)
{
    // a and b depend on each other, so starting a also starts b.
    AddResource("a", "<meta><dependency src=\"b\"/></meta>");
    AddResource("b", "<meta><dependency src=\"a\"/></meta>");
    m_pManager->RefreshResources(false);
    ASSERT_TRUE(Find("a")->Start());
    EXPECT_TRUE(Find("b")->IsRunning());
    // The hooks refuse to stop either resource, yet ClearAllResources must still stop them and
    // empty the manager.
    m_Hooks.m_PreventStop = {"a", "b"};
    // Holds a so it stays valid after the manager drops it, letting the test inspect its state.
    Strong<CResource> pA = Find("a");
    m_pManager->ClearAllResources();
    EXPECT_EQ(m_pManager->GetResourceCount(), 0u);
    EXPECT_FALSE(pA->IsRunning());
    EXPECT_EQ(VM("Lua")->m_iLive, 0);
    // The circle of dependencies is broken, so both can go.
    EXPECT_TRUE(pA->GetDependencies().empty());
}

TEST_F(ResourceMgrTest, ResourceHeldByAScriptOutlivesTheManager)
{
    AddResource("held", META);
    m_pManager->RefreshResources(false);
    Strong<CResource> pHeld = Find("held");
    // Destroying the manager leaves the held resource with no manager. It then refuses to start
    // and to open files.
    m_pManager.reset();
    EXPECT_EQ(pHeld->GetManager(), nullptr);
    EXPECT_FALSE(pHeld->Start());
    EXPECT_EQ(pHeld->OpenFile("meta.xml", false), nullptr);
}
