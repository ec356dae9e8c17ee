// The resource and file natives and the Resource class. File natives act on the calling
// resource, through its path rules.
#include <Scripting/ResourceMgr.h>

#include <Engine/TextReader.h>
#include <Engine/TextWriter.h>
#include <Scripting/ScriptStream.h>

namespace Torvane3D
{
    // pUser is the manager each native was registered with in RegisterFunctions.
    static CResourceMgr* Manager(void* pUser)
    {
        return static_cast<CResourceMgr*>(pUser);
    }

    // A missing, null or undefined argument keeps the default.
    static bool OptionalBoolean(CNativeState* pState, int iIndex, bool& bValue)
    {
        CArgument* pArgument = pState->GetArgument(iIndex);
        if (!pArgument || pArgument->IsNull())
            return true;
        // A value that is present must be a boolean; otherwise CheckBoolean's failure is returned.
        return pState->CheckBoolean(iIndex, bValue);
    }

    static bool FunctionGetThisResource(CNativeState* pState, int, void*)
    {
        // m_pResource is the resource whose script is calling; the natives below treat it as
        // possibly null.
        pState->m_RVal.AddObject(pState->m_pResource);
        return true;
    }

    static bool FunctionFindResourceByName(CNativeState* pState, int, void* pUser)
    {
        const char* szName = pState->CheckString(0);
        if (!szName)
            return false;
        // A name with no resource gives whatever AddObject makes of the null pointer from
        // FindResourceByName.
        pState->m_RVal.AddObject(Manager(pUser)->FindResourceByName(szName));
        return true;
    }

    static bool FunctionGetResources(CNativeState* pState, int, void* pUser)
    {
        // The array lists every resource in the manager's table at the moment of the call.
        auto* pArray = new CArgumentArray;
        for (CResource* pResource : Manager(pUser)->GetResources())
            pArray->AddObject(pResource);
        pState->m_RVal.Push(pArray);
        return true;
    }

    static bool FunctionExportFunction(CNativeState* pState, int, void*)
    {
        const char* szName = pState->CheckString(0);
        if (!szName)
            return false;
        CFunction* pFunction = pState->CheckFunction(1);
        if (!pFunction)
            return false;
        // Both arguments are checked first, so a call from outside a resource reports this error
        // only when they are valid.
        if (!pState->m_pResource)
            return pState->Error("exportFunction can only be called by a resource");
        // The function is stored in the calling resource's exports map under szName.
        // Resource.getExport and Resource.exports read it from there.
        pState->m_pResource->GetExports()->Set(szName, new CArgumentFunction(pFunction));
        return true;
    }

    static bool FunctionOpenFile(CNativeState* pState, int, void*)
    {
        const char* szPath = pState->CheckString(0);
        // Files open read-only unless the second argument is true. Without a calling resource,
        // ReturnScriptStream gets null and the script receives null.
        bool bWritable = false;
        if (!szPath || !OptionalBoolean(pState, 1, bWritable))
            return false;
        CResource* pResource = pState->m_pResource;
        ReturnScriptStream(pState, pResource ? pResource->OpenFile(szPath, bWritable).Get() : nullptr);
        return true;
    }

    static bool FunctionCreateFile(CNativeState* pState, int, void*)
    {
        const char* szPath = pState->CheckString(0);
        if (!szPath)
            return false;
        CResource* pResource = pState->m_pResource;
        ReturnScriptStream(pState, pResource ? pResource->CreateFile(szPath).Get() : nullptr);
        return true;
    }

    static bool FunctionFileExists(CNativeState* pState, int, void*)
    {
        const char* szPath = pState->CheckString(0);
        // Both kinds count by default, and passing false for one narrows the test to the other.
        // With no calling resource the answer is false.
        bool bFiles = true, bDirectories = true;
        if (!szPath || !OptionalBoolean(pState, 1, bFiles) || !OptionalBoolean(pState, 2, bDirectories))
            return false;
        CResource* pResource = pState->m_pResource;
        pState->m_RVal.AddBoolean(pResource && pResource->FileExists(szPath, bFiles, bDirectories));
        return true;
    }

    static bool FunctionLoadTextFile(CNativeState* pState, int, void*)
    {
        const char* szPath = pState->CheckString(0);
        if (!szPath)
            return false;
        // The result is null when there is no calling resource, the file cannot be opened, or the
        // reader yields no text.
        Strong<Stream> pStream = pState->m_pResource ? pState->m_pResource->OpenFile(szPath, false) : nullptr;
        const std::string* pText = nullptr;
        // pReader lives at function scope, so the text pText points into stays valid until it is
        // added to the result.
        Strong<CTextReader> pReader;
        if (pStream) {
            pReader = MakeStrong<CTextReader>(pStream);
            pText = pReader->GetText();
        }
        if (pText)
            pState->m_RVal.AddString(pText->data(), pText->size());
        else
            pState->m_RVal.AddNull();
        return true;
    }

    static bool FunctionSaveTextFile(CNativeState* pState, int, void*)
    {
        const char* szPath = pState->CheckString(0);
        size_t length;
        // The text is checked only after a valid path, and its length is taken from CheckString
        // rather than measured.
        const char* szText = szPath ? pState->CheckString(1, &length) : nullptr;
        if (!szText)
            return false;
        // The result is null when no file could be created or there is no calling resource.
        // Otherwise it is whether the write succeeded.
        Strong<Stream> pStream = pState->m_pResource ? pState->m_pResource->CreateFile(szPath) : nullptr;
        if (!pStream) {
            pState->m_RVal.AddNull();
            return true;
        }
        // The mark is written even for an empty text; a failed write is reported, not hidden.
        pState->m_RVal.AddBoolean(MakeStrong<CTextWriter>(pStream)->Write(szText, length));
        return true;
    }

    // ---- Resource ----

    static bool GetThisResource(CNativeState* pState, void* pUser, CResource*& pResource)
    {
        // 'this' must be an instance of the manager's Resource class; if it is not, GetThis's
        // failure ends the native.
        return pState->GetThis(Manager(pUser)->GetResourceClass(), &pResource);
    }

    // One body serves every string property. GETTER names the CResource member that is read, so
    // name, version, author and description share this code.
    template <const std::string& (CResource::*GETTER)() const>
    static bool ResourceGetText(CNativeState* pState, int, void* pUser)
    {
        CResource* pResource;
        if (!GetThisResource(pState, pUser, pResource))
            return false;
        const std::string& strText = (pResource->*GETTER)();
        pState->m_RVal.AddString(strText.data(), strText.size());
        return true;
    }

    // The same pattern for boolean properties, here isStarted and isStarting.
    template <bool (CResource::*GETTER)() const>
    static bool ResourceGetFlag(CNativeState* pState, int, void* pUser)
    {
        CResource* pResource;
        if (!GetThisResource(pState, pUser, pResource))
            return false;
        pState->m_RVal.AddBoolean((pResource->*GETTER)());
        return true;
    }

    static bool ResourceStart(CNativeState* pState, int, void* pUser)
    {
        CResource* pResource;
        if (!GetThisResource(pState, pUser, pResource))
            return false;
        pState->m_RVal.AddBoolean(pResource->Start());
        return true;
    }

    static bool ResourceStop(CNativeState* pState, int, void* pUser)
    {
        CResource* pResource;
        if (!GetThisResource(pState, pUser, pResource))
            return false;
        // Like start and restart, stop returns the method's success as a boolean; it always passes
        // false to Stop.
        pState->m_RVal.AddBoolean(pResource->Stop(false));
        return true;
    }

    static bool ResourceRestart(CNativeState* pState, int, void* pUser)
    {
        CResource* pResource;
        if (!GetThisResource(pState, pUser, pResource))
            return false;
        pState->m_RVal.AddBoolean(pResource->Restart());
        return true;
    }

    static bool ResourceGetExports(CNativeState* pState, int, void* pUser)
    {
        CResource* pResource;
        if (!GetThisResource(pState, pUser, pResource))
            return false;
        pState->m_RVal.Add(pResource->GetExports());
        return true;
    }

    static bool ResourceGetExport(CNativeState* pState, int, void* pUser)
    {
        CResource* pResource;
        const char* szName;
        if (!GetThisResource(pState, pUser, pResource) || !(szName = pState->CheckString(0)))
            return false;
        // A name that is not exported gives null rather than an error.
        CArgument* pValue = pResource->GetExports()->Get(szName);
        if (pValue)
            pState->m_RVal.Add(pValue);
        else
            pState->m_RVal.AddNull();
        return true;
    }

    // The constructor calls this with the manager's own scripting instance. Registering with this
    // as the user pointer lets each native reach the manager through Manager().
    void CResourceMgr::RegisterFunctions(CScripting* pScripting)
    {
        ReflectedNamespace* pGlobal = &pScripting->m_Global;
        // The text "Linux" is offered by the platform namespace (platform.name): a global
        // property of the same name would hide it.
        pGlobal->AddProperty(this, "thisResource", ARGUMENT_OBJECT, FunctionGetThisResource);
        pGlobal->RegisterFunction("findResourceByName", "s", FunctionFindResourceByName, this);
        pGlobal->RegisterFunction("getResources", "", FunctionGetResources, this);
        pGlobal->RegisterFunction("exportFunction", "c", FunctionExportFunction, this);
        pGlobal->RegisterFunction("openFile", "s|b", FunctionOpenFile, this);
        pGlobal->RegisterFunction("createFile", "s", FunctionCreateFile, this);
        pGlobal->RegisterFunction("fileExists", "s|bb", FunctionFileExists, this);
        pGlobal->RegisterFunction("loadTextFile", "s", FunctionLoadTextFile, this);
        pGlobal->RegisterFunction("saveTextFile", "ss", FunctionSaveTextFile, this);

        ReflectedClass* pClass = pGlobal->NewClass("Resource");
        // Only the class made in the manager's own instance becomes m_pResourceClass, which
        // GetThisResource checks 'this' against.
        if (pScripting == m_pScripting.get())
            m_pResourceClass = pClass;
        pClass->AddProperty(this, "name", ARGUMENT_STRING, ResourceGetText<&CResource::GetName>);
        pClass->AddProperty(this, "version", ARGUMENT_STRING, ResourceGetText<&CResource::GetVersion>);
        pClass->AddProperty(this, "author", ARGUMENT_STRING, ResourceGetText<&CResource::GetAuthor>);
        pClass->AddProperty(this, "description", ARGUMENT_STRING, ResourceGetText<&CResource::GetDescription>);
        pClass->AddProperty(this, "isStarted", ARGUMENT_BOOLEAN, ResourceGetFlag<&CResource::IsRunning>);
        pClass->AddProperty(this, "isStarting", ARGUMENT_BOOLEAN, ResourceGetFlag<&CResource::IsStarting>);
        pClass->AddProperty(this, "exports", ARGUMENT_MAP, ResourceGetExports);
        pClass->RegisterFunction("start", "t", ResourceStart, this);
        pClass->RegisterFunction("stop", "t", ResourceStop, this);
        pClass->RegisterFunction("restart", "t", ResourceRestart, this);
        pClass->RegisterFunction("getExport", "ts", ResourceGetExport, this);

        // The Stream and TextReader classes are added last, into the same scripting instance.
        RegisterStreamNatives(pScripting);
    }
}
