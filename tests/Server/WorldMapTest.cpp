// Map loading: the entries that become elements, the attribute rules, and refusals.
#include "Elements/Pickup.h"
#include "Elements/Vehicle.h"
#include "GTAServerManager.h"
#include "SessionFixture.h"

#include <Engine/ElementChunk.h>

#include <cmath>

using namespace SessionTest;

namespace
{
    class WorldMapTest : public CSessionFixture
    {
    protected:
        CGTAServerManager& Manager() { return *m_Server.GetGameManager(); }
        // Parses the XML and passes it to LoadMap with no resource, which is why the log line
        // reads "resource ?"; false means the parse or the load failed.
        bool Load(const std::string& text)
        {
            std::unique_ptr<CElementChunk> pMap = LoadXmlDocument(text);
            EXPECT_TRUE(pMap) << text;
            return pMap && Manager().LoadMap(pMap.get(), nullptr);
        }
        std::vector<CNetObject*> Elements()
        {
            std::vector<CNetObject*> elements;
            // The tests index the result by position, relying on elements coming back in document
            // order.
            Manager().GetObjectsOfType(ELEMENT_ELEMENT, elements);
            return elements;
        }
    };
}

TEST_F(WorldMapTest, VehiclesAndPickupsByTheirAttributeRules)
{
    ASSERT_TRUE(Load("<map>"
                     "<Vehicle x=\"5\" posX=\"7\" y=\"2\" angle=\"90\" rotZ=\"10\" model=\"90\"/>"
                     "<PICKUP x=\"1\" y=\"2\" z=\"3\" model=\"1240\"/>"
                     "<marker x=\"1\"/><object model=\"5\"/>"
                     "<vehicle rotZ=\"180\"><vehicle/></vehicle>"
                     "</map>"));
    std::vector<CNetObject*> elements = Elements();
    // Tag names match in any case; the marker, the object and the vehicle nested inside another
    // vehicle do not become elements, leaving three.
    ASSERT_EQ(elements.size(), 3u);
    auto* pVehicle = dynamic_cast<CServerVehicle*>(elements[0]);
    ASSERT_TRUE(pVehicle);
    CVector3D pos;
    pVehicle->GetPosition(pos);
    // posX wins over x when both are given.
    EXPECT_EQ(pos.x, 7.0f);
    EXPECT_EQ(pos.y, 2.0f);
    EXPECT_NEAR(pVehicle->GetMatrix().At(0, 0), 0.0f, 1e-6);
    // angle 90 wins over rotZ 10: the first row reads cos 90 = 0 and sin 90 = 1.
    EXPECT_NEAR(pVehicle->GetMatrix().At(0, 1), 1.0f, 1e-6);
    EXPECT_EQ(pVehicle->GetModelIndex(), 90);
    auto* pPickup = dynamic_cast<CServerPickup*>(elements[1]);
    ASSERT_TRUE(pPickup);
    EXPECT_EQ(pPickup->m_iModel, 1240);
    EXPECT_EQ(pPickup->m_vecPosition.z, 3.0f);
    // Without a model the vehicle keeps the one it was created with; rotZ stands in for angle.
    auto* pBare = dynamic_cast<CServerVehicle*>(elements[2]);
    ASSERT_TRUE(pBare);
    EXPECT_EQ(pBare->GetModelIndex(), -1);
    // With no angle, rotZ 180 turns the matrix so its first entry is cos 180 = -1.
    EXPECT_NEAR(pBare->GetMatrix().At(0, 0), -1.0f, 1e-6);
}

TEST_F(WorldMapTest, EntriesWithNumbersThatAreNotFiniteAreRefused)
{
    ASSERT_TRUE(Load("<map><vehicle x=\"nan\"/><pickup y=\"inf\"/><vehicle angle=\"-infinity\"/>"
                     "<pickup z=\"1e999\"/><pickup x=\"12abc\"/></map>"));
    std::vector<CNetObject*> elements = Elements();
    // nan, inf, -infinity and 1e999, which overflows to infinity, are each refused; "12abc" is
    // kept with its leading 12.
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(static_cast<CServerPickup*>(elements[0])->m_vecPosition.x, 12.0f);
    EXPECT_TRUE(m_Log.Contains("Map entry 0 of resource ? skipped: a number is not finite"));
}

TEST_F(WorldMapTest, AMapThatDoesNotFitFailsAndTakesBackWhatItPlaced)
{
    std::vector<Strong<CNetObject>> filler;
    // Dummies fill the manager until at most two slots remain; the strong pointers keep them
    // registered for the rest of the test.
    while (Manager().GetCount() + 2 < Manager().GetCapacity()) {
        Strong<CNetObject> p = Strong<CNetObject>::Adopt(Manager().Create(ELEMENT_DUMMY));
        ASSERT_TRUE(Manager().RegisterNetObject(p));
        filler.push_back(p);
    }
    size_t count = Manager().GetCount();
    EXPECT_FALSE(Load("<map><pickup/><pickup/><pickup/></map>"));
    // Three pickups need three slots, so the load fails and the count returns to its value before
    // the map.
    EXPECT_EQ(Manager().GetCount(), count);
    EXPECT_TRUE(m_Log.Contains("does not fit: no free element slot"));
}
