// Server maps: the vehicle and pickup entries of a resource's map become registered
// elements owned by the resource.
#include "Elements/Pickup.h"
#include "Elements/Vehicle.h"
#include "GTAServerManager.h"

#include <Engine/Context.h>
#include <Engine/ElementChunk.h>
#include <Scripting/Resource.h>

#include <cmath>
#include <cstdlib>
#include <strings.h>

using namespace Torvane3D;

namespace
{
    // A number attribute: absent gives the default; a value that is not finite (nan, inf,
    // or too large) makes the entry unusable.
    bool ReadNumber(const CElementChunk* pEntry, const char* szName, const char* szFallback, double& dValue)
    {
        const char* szText = pEntry->Attribute(szName);
        if (!szText && szFallback)
            szText = pEntry->Attribute(szFallback);
        if (!szText)
            return true;
        dValue = strtod(szText, nullptr);
        return std::isfinite(dValue);
    }

    bool ReadPosition(const CElementChunk* pEntry, CVector3D& vecPosition)
    {
        double x = 0, y = 0, z = 0;
        if (!ReadNumber(pEntry, "posX", "x", x) || !ReadNumber(pEntry, "posY", "y", y) ||
            !ReadNumber(pEntry, "posZ", "z", z))
            return false;
        vecPosition = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
        return std::isfinite(vecPosition.x) && std::isfinite(vecPosition.y) && std::isfinite(vecPosition.z);
    }
}

// An unregistered element for a map entry, or null when the entry is not one of ours or
// has numbers no game can use (then bBad is set).
static CNetObject* CreateMapElement(CGTAServerManager& manager, const CElementChunk* pEntry, bool& bBad)
{
    bool bVehicle = strcasecmp(pEntry->GetName().c_str(), "vehicle") == 0;
    bool bPickup = strcasecmp(pEntry->GetName().c_str(), "pickup") == 0;
    if (!bVehicle && !bPickup)
        return nullptr;
    CVector3D vecPosition;
    double dHeading = 0;
    bBad = !ReadPosition(pEntry, vecPosition) || !ReadNumber(pEntry, "angle", "rotZ", dHeading);
    if (bBad)
        return nullptr;
    const char* szModel = pEntry->Attribute("model");
    auto iModel = szModel ? static_cast<int32_t>(strtol(szModel, nullptr, 10)) : 0;
    if (bVehicle) {
        auto* pVehicle = static_cast<CServerVehicle*>(manager.Create(ELEMENT_VEHICLE));
        CMatrix4x4 matrix = CMatrix4x4::Identity();
        CServerEntity::SetHeadingRows(matrix, static_cast<float>(dHeading / 180.0 * M_PI));
        pVehicle->SetMatrix(matrix);
        pVehicle->SetPosition(vecPosition);
        if (szModel)
            pVehicle->SetModelIndex(iModel);
        return pVehicle;
    }
    auto* pPickup = static_cast<CServerPickup*>(manager.Create(ELEMENT_PICKUP));
    pPickup->SetPosition(vecPosition);
    if (szModel)
        pPickup->m_iModel = iModel;
    return pPickup;
}

bool CGTAServerManager::LoadMap(const CElementChunk* pMap, CResource* pResource)
{
    const char* szResource = pResource ? pResource->GetName().c_str() : "?";
    std::vector<Weak<CNetObject>> loaded;
    for (size_t i = 0; pMap && i < pMap->GetChildCount(); ++i) {
        auto* pEntry = dynamic_cast<const CElementChunk*>(pMap->GetChild(i));
        if (!pEntry)
            continue;
        bool bBad = false;
        Strong<CNetObject> pElement = Strong<CNetObject>::Adopt(CreateMapElement(*this, pEntry, bBad));
        if (bBad)
            LogMessage(LOG_WARN, "Map entry %zu of resource %s skipped: a number is not finite", i, szResource);
        if (!pElement)
            continue;
        pElement->SetResource(pResource);
        if (!RegisterNetObject(pElement)) {
            LogMessage(LOG_ERROR, "The map of resource %s does not fit: no free element slot", szResource);
            // Half a map is no map: what this one placed goes again.
            for (Weak<CNetObject>& pLoaded : loaded)
                if (CNetObject* p = pLoaded.Get())
                    DestroyObject(p, true, false);
            return false;
        }
        loaded.emplace_back(pElement.Get());
    }
    return true;
}
