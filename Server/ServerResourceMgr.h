// The server's resource manager: resources see the server's elements, client files are
// staged in the htdocs folder beside the executable, and command handlers of scripts get
// the issuing client.
#pragma once

#include <Scripting/ResourceMgr.h>

class CBaseServer;

class CServerResourceMgr : public Torvane3D::CNetGameResourceMgr
{
public:
    CServerResourceMgr(CBaseServer* pServer, Torvane3D::CCommandHandlers* pCommandHandlers);
    // Stops what still runs while this class's own clean-up can take part.
    ~CServerResourceMgr() override { ClearAllResources(); }

    // Announces a started or stopped resource to the joined clients.
    void RefreshResourceState(Torvane3D::CResource* pResource) override;
    void RemoveThingsAssociatedWithResource(Torvane3D::CResource* pResource) override;
    // The game's element manager places the map's elements.
    bool LoadMap(Torvane3D::CElementChunk* pDocument, Torvane3D::CResource* pResource) override;

    // Start-up: the configured resources in order, with their messages and the count.
    // Returns the number that failed.
    int StartConfiguredResources(std::vector<std::string>& names);

    CBaseServer* GetServer() const { return m_pServer; }

private:
    CBaseServer* m_pServer;
};
