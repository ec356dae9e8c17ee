// The documentation dump: exact files for a small registry, the counts of the whole catalogue,
// nesting under base classes, and files that cannot be written.
#include "Documentation.h"
#include "GTAServer.h"
#include "SessionFixture.h"

#include <Engine/DefineHandlers.h>
#include <Scripting/EventHandlers.h>
#include <ServerProcess.h>

#include <tinyxml.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>

using namespace Torvane3D;
using SessionTest::CLogCapture;
using TestSupport::CTempDir;

namespace
{
    // One callback used as every getter, setter and function body below; the dump never calls it,
    // and only whether a property has a second callback shows up in the files, as
    // ReadOnly="false".
    bool Native(CNativeState*, int, void*)
    {
        return true;
    }

    // Its Execute does nothing, so registering it puts exactly one entry into Commands.xml.
    class CNothingCommand : public CCommandHandler
    {
    public:
        void Execute(const char*, const char*, CBaseObject*) override {}
    };

    // Binary mode keeps the bytes as written, so the exact comparisons see "\n" and no line-ending
    // translation; a file that cannot be opened reads back as an empty string.
    std::string ReadFile(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // A registry small enough to compare whole files against.
    struct tSmallRegistry
    {
        // Although it is constructed as "global", Documentation.xml writes this namespace with
        // Name="", and index.html shows its members without a prefix.
        ReflectedNamespace m_Global{"global"};
        CDefineHandlers m_Defines;
        CEventHandlers m_Events;
        CCommandHandlers m_Commands;

        tSmallRegistry()
        {
            // Only a getter is given, so the property is read-only; ARGUMENT_OBJECT appears as
            // Type="Object".
            m_Global.AddProperty(nullptr, "localPlayer", ARGUMENT_OBJECT, Native);
            // A getter and a setter make it writable; the array type produces no Type attribute in
            // the expected output.
            m_Global.AddProperty(nullptr, "list", ARGUMENT_ARRAY, Native, Native);
            // The trailing true marks the function obsolete; RequiredArguments is 2 because "x"
            // and "b" come before the '|', and index.html renders the mask as "(object, bool [,
            // float, int])".
            m_Global.RegisterFunction("fadeCamera", "xb|fi", Native, nullptr, true);
            // A null mask is written as Mask="" with RequiredArguments="0".
            m_Global.RegisterFunction("collect", nullptr, Native);
            ReflectedClass* pElement = m_Global.NewClass("Element");
            pElement->AddProperty(nullptr, "id", ARGUMENT_INTEGER, Native);
            // The trailing true marks the property obsolete, and with its setter it is still
            // ReadOnly="false".
            pElement->AddProperty(nullptr, "position", ARGUMENT_VECTOR3D, Native, Native, true);
            // RequiredArguments is 2 for "ts.|b": the thiscall "t" is not counted, while "s" and
            // "." are; "fix" below, with mask "t", likewise gets 0.
            pElement->RegisterFunction("setData", "ts.|b", Native);
            // The alias "game" never appears in the expected XML; the namespace is written and
            // indexed under "gta".
            ReflectedNamespace* pGame = m_Global.AddNamespace("gta");
            pGame->SetAlias("game");
            // Its base is written only with the child namespace: it stays where it is.
            ReflectedClass* pEntity = pGame->NewClass("Entity", pElement);
            // Early lives in the global namespace but its base Entity is in gta, and it is written
            // as a childless Class directly in the global namespace rather than inside Entity.
            m_Global.NewClass("Early", pEntity);
            // Added after Early was created from Entity, the property still appears under Entity,
            // as Type="number" for a float.
            pEntity->AddProperty(nullptr, "heading", ARGUMENT_FLOAT, Native, Native);
            // Physical and Vehicle sit in gta with Entity as their chain of bases, yet they are
            // written nested Element > Entity > Physical > Vehicle inside the global namespace,
            // leaving gta holding only "time".
            pGame->NewClass("Vehicle", pGame->NewClass("Physical", pEntity))->RegisterFunction("fix", "t", Native);
            // A nested namespace is named by its full path in index.html, "gta.time.hour".
            pGame->AddNamespace("time")->AddProperty(nullptr, "hour", ARGUMENT_INTEGER, Native, Native);

            // The two defines share the same bit pattern; the file must show the signed one as -1
            // and the unsigned one as 4294967295.
            m_Defines.Define("SIGNED", int32_t(-1));
            m_Defines.Define("UNSIGNED", uint32_t(0xFFFFFFFF));
            // A count of 2 is written as Arguments="2", and the last flag becomes
            // CanPreventDefault, which index.html shows as "cancellable".
            m_Events.CreateEventType("OnThing", "Called when a thing happens", 2, true);
            // A count of -1 means any number of arguments: no Arguments attribute is written, and
            // index.html says "any number of arguments". EventTypes.xml lists this event before
            // OnThing even though it was created second.
            m_Events.CreateEventType("OnAnything", "Takes any arguments", -1, false);
            // Commands.xml keeps the name as "Nothing", but its Hash is the key of the lowercase
            // "nothing".
            m_Commands.AddCommandHandler(new CNothingCommand(), "Nothing");
        }

        // Each call builds a new writer over pointers to these members, so the registry must
        // outlive every writer taken from it.
        CDocumentationWriter Writer() { return CDocumentationWriter(&m_Global, &m_Defines, &m_Events, &m_Commands); }
    };
}

TEST(Documentation, SmallRegistryFilesAreExact)
{
    CTempDir root;
    tSmallRegistry registry;
    std::string folder = root.File("Documentation");
    // Dump creates the folder itself; the stat below checks that its permission bits are exactly
    // 0755.
    ASSERT_TRUE(registry.Writer().Dump(folder));
    struct stat info = {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);

    EXPECT_EQ(ReadFile(folder + "/Defines.xml"),
        "<?xml version=\"1.0\" ?>\n"
        "<Defines>\n"
        "    <Define Name=\"SIGNED\" Value=\"-1\" />\n"
        "    <Define Name=\"UNSIGNED\" Value=\"4294967295\" />\n"
        "</Defines>\n");
    // Each event's description is written as an XML comment just before its element, and its Hash
    // is the event key of its name.
    EXPECT_EQ(ReadFile(folder + "/EventTypes.xml"),
        "<?xml version=\"1.0\" ?>\n"
        "<EventTypes>\n"
        "    <!--Takes any arguments-->\n"
        "    <EventType Name=\"OnAnything\" Hash=\"" + std::to_string(CEventHandlers::GetEventKey("OnAnything")) +
            "\" CanPreventDefault=\"false\" />\n"
        "    <!--Called when a thing happens-->\n"
        "    <EventType Name=\"OnThing\" Hash=\"" + std::to_string(CEventHandlers::GetEventKey("OnThing")) +
            "\" Arguments=\"2\" CanPreventDefault=\"true\" />\n"
        "</EventTypes>\n");
    EXPECT_EQ(ReadFile(folder + "/Commands.xml"),
        "<?xml version=\"1.0\" ?>\n"
        "<Commands>\n"
        "    <Command Name=\"Nothing\" Hash=\"" + std::to_string(CCommandHandlers::GetCommandKey("nothing")) + "\" />\n"
        "</Commands>\n");
    // The mask legend is written as one comment at the top; the expected text also fixes the order
    // within a namespace: properties, functions, classes, then child namespaces.
    EXPECT_EQ(ReadFile(folder + "/Documentation.xml"),
        "<?xml version=\"1.0\" ?>\n"
        "<Documentation>\n"
        "    <!--\n"
        "        Mask Values\n"
        "\n"
        "        b - bool\n"
        "        i - int32\n"
        "        f - float\n"
        "        s - string\n"
        "        c - function/callback\n"
        "        x - class/instance\n"
        "        z - vector2D\n"
        "        v - vector3D\n"
        "        t - thiscall\n"
        "        | - optional arguments\n"
        "        * - infinite arguments\n"
        "        . - any type\n"
        "    -->\n"
        "    <Namespace Name=\"\">\n"
        "        <Property Name=\"localPlayer\" ReadOnly=\"true\" Obsolete=\"false\" Type=\"Object\" />\n"
        "        <Property Name=\"list\" ReadOnly=\"false\" Obsolete=\"false\" />\n"
        "        <Function Name=\"fadeCamera\" Mask=\"xb|fi\" RequiredArguments=\"2\" Obsolete=\"true\" />\n"
        "        <Function Name=\"collect\" Mask=\"\" RequiredArguments=\"0\" Obsolete=\"false\" />\n"
        "        <Class Name=\"Element\">\n"
        "            <Property Name=\"id\" ReadOnly=\"true\" Obsolete=\"false\" Type=\"int\" />\n"
        "            <Property Name=\"position\" ReadOnly=\"false\" Obsolete=\"true\" Type=\"Vector3D\" />\n"
        "            <Function Name=\"setData\" Mask=\"ts.|b\" RequiredArguments=\"2\" Obsolete=\"false\" />\n"
        "            <Class Name=\"Entity\">\n"
        "                <Property Name=\"heading\" ReadOnly=\"false\" Obsolete=\"false\" Type=\"number\" />\n"
        "                <Class Name=\"Physical\">\n"
        "                    <Class Name=\"Vehicle\">\n"
        "                        <Function Name=\"fix\" Mask=\"t\" RequiredArguments=\"0\" Obsolete=\"false\" />\n"
        "                    </Class>\n"
        "                </Class>\n"
        "            </Class>\n"
        "        </Class>\n"
        "        <Class Name=\"Early\" />\n"
        "        <Namespace Name=\"gta\">\n"
        "            <Namespace Name=\"time\">\n"
        "                <Property Name=\"hour\" ReadOnly=\"false\" Obsolete=\"false\" Type=\"int\" />\n"
        "            </Namespace>\n"
        "        </Namespace>\n"
        "    </Namespace>\n"
        "</Documentation>\n");

    // Only fragments of the HTML are checked; on a miss, the fragment and the whole page are
    // printed.
    std::string index = ReadFile(folder + "/index.html");
    for (const char* szPart : {"<code>fadeCamera(object, bool [, float, int])</code> (obsolete)",
             "<code>gta.time.hour</code>: int", "<h3>Class gta.Vehicle</h3>", "<code>fix()</code>",
             "<code>OnThing</code> (2 arguments, cancellable): Called when a thing happens",
             "<code>OnAnything</code> (any number of arguments): Takes any arguments"})
        EXPECT_NE(index.find(szPart), std::string::npos) << szPart << "\n" << index;
}

TEST(Documentation, EachFileThatCannotBeWrittenIsReported)
{
    CTempDir root;
    tSmallRegistry registry;
    std::string folder = root.File("Documentation");
    // The folder already exists, so Dump has to work inside an existing folder rather than fail on
    // creating it.
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // A folder where a file should go cannot be written over.
    for (const char* szFile : {"EventTypes.xml", "index.html"})
        ASSERT_EQ(mkdir((folder + "/" + szFile).c_str(), 0755), 0);
    CLogCapture log;
    // Dump returns false but carries on after each failure: it logs one error for each of the two
    // blocked files, says nothing about Defines.xml, and still writes Documentation.xml.
    EXPECT_FALSE(registry.Writer().Dump(folder));
    EXPECT_TRUE(log.Has(LOG_ERROR, "Unable to write " + folder + "/EventTypes.xml"));
    EXPECT_TRUE(log.Has(LOG_ERROR, "Unable to write " + folder + "/index.html"));
    EXPECT_FALSE(log.Contains("Defines.xml"));
    EXPECT_NE(ReadFile(folder + "/Documentation.xml").find("<Documentation>"), std::string::npos);

    CLogCapture commandLog;
    // The command runs the same failing dump and must log that the dump is incomplete instead of
    // its success message.
    CDumpDocumentationCommandHandler command(registry.Writer(), folder);
    command.Execute("dumpdoc", "", nullptr);
    EXPECT_FALSE(commandLog.Contains("Documentation dumped"));
    EXPECT_TRUE(commandLog.Has(LOG_ERROR, "The documentation dump is incomplete"));

    // A plain file stands where the folder's parent should be, so creating the folder fails before
    // any file is tried.
    std::string blocked = root.File("file");
    std::ofstream(blocked) << "x";
    CLogCapture folderLog;
    EXPECT_FALSE(registry.Writer().Dump(blocked + "/Documentation"));
    EXPECT_TRUE(folderLog.Contains("Unable to create the documentation folder"));
}

// The whole catalogue as the server registers it: counts per namespace and class.
TEST(Documentation, TheServerCatalogueIsWrittenWhole)
{
    CTempDir root;
    CGTAServer server;
    // The writer works over the live registries of a freshly constructed server.
    CDocumentationWriter writer(server.GetScripting()->GetGlobal(), &server.m_DefineHandlers,
        server.GetEventHandlers(), server.GetCommandHandlers());
    ASSERT_TRUE(writer.Dump(root.File("Documentation")));

    TiXmlDocument events;
    ASSERT_TRUE(events.LoadFile(root.File("Documentation/EventTypes.xml")));
    int iEvents = 0;
    for (TiXmlElement* p = events.RootElement()->FirstChildElement("EventType"); p; p = p->NextSiblingElement("EventType"))
        ++iEvents;
    // The number of event types is fixed at 24, while the defines are compared with whatever count
    // the registry reports.
    EXPECT_EQ(iEvents, 24);

    TiXmlDocument defines;
    ASSERT_TRUE(defines.LoadFile(root.File("Documentation/Defines.xml")));
    size_t nDefines = 0;
    for (TiXmlElement* p = defines.RootElement()->FirstChildElement("Define"); p; p = p->NextSiblingElement("Define"))
        ++nDefines;
    EXPECT_EQ(nDefines, server.m_DefineHandlers.GetCount());

    TiXmlDocument commands;
    ASSERT_TRUE(commands.LoadFile(root.File("Documentation/Commands.xml")));
    std::set<std::string> names;
    for (TiXmlElement* p = commands.RootElement()->FirstChildElement("Command"); p; p = p->NextSiblingElement("Command"))
        names.insert(p->Attribute("Name"));
    // Comparing sets ignores the order of commands, so this checks exactly which names are
    // written.
    EXPECT_EQ(names, (std::set<std::string>{"say", "quit", "exit", "start", "stop", "stopall", "restart", "refresh", "dumpdoc"}));

    // Namespace name -> (properties, functions) as written.
    TiXmlDocument api;
    ASSERT_TRUE(api.LoadFile(root.File("Documentation/Documentation.xml")));
    std::map<std::string, std::pair<int, int>> counts;
    // The key grows by "/" plus the name for each Namespace and by ":" plus the name for each
    // Class. Because the root namespace is written with Name="", a namespace "server" directly
    // inside it gets the key "//server", and CancellableEvent nested under Event gets
    // "/:Event:CancellableEvent".
    std::function<void(TiXmlElement*, const std::string&)> walk = [&](TiXmlElement* pElement, const std::string& key) {
        for (TiXmlElement* p = pElement->FirstChildElement(); p; p = p->NextSiblingElement()) {
            std::string value = p->ValueStr();
            if (value == "Property")
                ++counts[key].first;
            else if (value == "Function")
                ++counts[key].second;
            else if (value == "Namespace")
                walk(p, key + "/" + p->Attribute("Name"));
            else if (value == "Class")
                walk(p, key + ":" + p->Attribute("Name"));
        }
    };
    walk(api.RootElement(), "");
    const std::pair<std::string, std::pair<int, int>> expected[] = {
        {"//server", {22, 10}},
        {"//sdl", {2, 1}},
        {"//platform", {3, 0}},
        {"//reflection", {0, 5}},
        {"/:Event", {2, 0}},
        {"/:Event:CancellableEvent", {0, 2}},
    };
    // counts[key] inserts {0, 0} for a missing key, so a namespace or class that is absent fails
    // with zero counts rather than being skipped.
    for (const auto& [key, value] : expected)
        EXPECT_EQ(counts[key], value) << key;
    // The global namespace holds the server's message natives among the engine API's.
    EXPECT_GE(counts["/"].second, 30);
}
