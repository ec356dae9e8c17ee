// The binary interface between the server and native modules (shared libraries listed in
// server.xml). Self-contained: a module includes only this header and links nothing of the
// server. Every object is reference counted and starts with GetInterface, AddRef and Release;
// the order of the virtual functions below is the binary contract and never changes.
//
// Conventions:
// - `int` results are result codes (eModuleResult); AddRef and Release return the new count.
// - `bool` results (the Check... and Is... operations) are plain yes/no.
// - Indices and lengths are `size_t`.
// - Every interface pointer handed out through an output parameter carries a reference the
//   module must Release. Strings handed out stay owned by the server; strings passed in are
//   copied when kept.
// - Modules are called on the server's main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// Interfaces keep one identity across the server and every module (visible type information).
#define TORVANE_MODULE_VISIBLE __attribute__((visibility("default")))
#define TORVANE_MODULE_EXPORT extern "C" TORVANE_MODULE_VISIBLE
#define TORVANE_MODULE_NAME(name) \
    extern "C" {                   \
    TORVANE_MODULE_VISIBLE const char* MODULE_NAME = name; \
    }

namespace Torvane3D
{
    namespace Interfaces
    {
        // A GUID: 32-bit, 16-bit and 16-bit little-endian fields, then 8 bytes.
        struct tUUID
        {
            uint32_t Data1;
            uint16_t Data2;
            uint16_t Data3;
            uint8_t Data4[8];
        };

        inline bool operator==(const tUUID& a, const tUUID& b)
        {
            if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
                return false;
            for (int i = 0; i < 8; ++i) {
                if (a.Data4[i] != b.Data4[i])
                    return false;
            }
            return true;
        }

        // F854DDA8-FD5A-4638-B391-71FD58E58D57 and so on.
        inline constexpr tUUID ID_ModuleInterface = {0xF854DDA8, 0xFD5A, 0x4638, {0xB3, 0x91, 0x71, 0xFD, 0x58, 0xE5, 0x8D, 0x57}};
        inline constexpr tUUID ID_DefineHandlers = {0x0562748A, 0x7392, 0x4489, {0xB2, 0xF5, 0x10, 0x60, 0x32, 0x7F, 0xA2, 0xC8}};
        inline constexpr tUUID ID_ArgumentFactory = {0x4AC30720, 0x6D9F, 0x4DFD, {0xBC, 0x80, 0x6D, 0x6A, 0x02, 0x3D, 0xD0, 0xD1}};
        inline constexpr tUUID ID_Scripting = {0xC12D55C6, 0x5C90, 0x41A9, {0xAA, 0x43, 0x5E, 0xE2, 0x71, 0x5C, 0x40, 0xA5}};
        inline constexpr tUUID ID_ReflectedClass = {0x0BA8F85D, 0x9886, 0x40FF, {0x8C, 0xF0, 0x90, 0xCB, 0x1F, 0x9A, 0x6D, 0x8A}};
        inline constexpr tUUID ID_ReflectedNamespace = {0x7236C5A7, 0x6FE2, 0x4607, {0xB7, 0x07, 0x9D, 0xBF, 0x40, 0x11, 0x24, 0xAF}};
        inline constexpr tUUID ID_NativeState = {0x71B5C863, 0x8985, 0x4A8C, {0xBC, 0x68, 0xF5, 0x26, 0x4A, 0xEE, 0x78, 0xF9}};
        inline constexpr tUUID ID_Function = {0x4BCAB029, 0x1F06, 0x4D41, {0x96, 0x25, 0x21, 0xD2, 0x77, 0x50, 0xB5, 0x01}};
        inline constexpr tUUID ID_Dictionary = {0xD2218297, 0x376A, 0x46D5, {0x93, 0x84, 0xFC, 0x43, 0xBF, 0x3B, 0x66, 0x34}};
        inline constexpr tUUID ID_Array = {0xB82BEF65, 0x9B8A, 0x401E, {0x93, 0xDF, 0xAE, 0xF0, 0x5D, 0xA6, 0x5E, 0x8A}};
        inline constexpr tUUID ID_Argument = {0xF3903BDB, 0x425E, 0x4B9D, {0xAC, 0x1B, 0x6B, 0x10, 0xC5, 0x02, 0xBF, 0x63}};
        inline constexpr tUUID ID_Stream = {0x36D26F66, 0x3E21, 0x4251, {0x85, 0x8B, 0x91, 0xD0, 0x1D, 0xCB, 0x9C, 0xAE}};
        inline constexpr tUUID ID_BaseObject = {0x8D078537, 0xE58F, 0x4373, {0x84, 0x87, 0x5D, 0x2D, 0x09, 0xE6, 0x74, 0x15}};

        // Result codes of the `int` operations.
        enum eModuleResult : int
        {
            MODULE_OK = 0,             // success; "yes" for IsA and IArgument::ToBoolean
            MODULE_NO = 1,             // "no", only from IsA and ToBoolean
            MODULE_FAILED = -1,        // failed; the reason is the last-error text (GetError)
            MODULE_NOT_AVAILABLE = -2, // not implemented, cannot be produced, a second destructor
            MODULE_REFUSED = -3,       // registration refused by the registry
            MODULE_OUT_OF_RANGE = -4,  // index or level out of range
            MODULE_NOT_FOUND = -5,     // unknown interface, namespace or key; nothing to answer
            MODULE_NULL_POINTER = -6,  // a required pointer argument is null
            MODULE_WRONG_STATE = -7,   // already returned, wrong kind, or could not be created
        };

        class INativeState;
        class IBaseObject;
        class IScripting;
        class IReflectedNamespace;
        class IReflectedClass;
        class IDefineHandlers;
        class IArgument;
        class IArray;
        class IDictionary;
        class IFunction;
        class IStream;

        // A script-callable native: false reports failure with the text set by INativeState::SetError.
        typedef bool (*tModuleNative)(INativeState* pState, int iArgumentCount, void* pUser);
        // Runs when an object with a destructor (IBaseObject::AddDestructor) is destroyed.
        typedef void (*tModuleDestructor)(IBaseObject* pObject, void* pUser);

        class TORVANE_MODULE_VISIBLE IUnknown
        {
        public:
            // 0 and the interface (with a new reference); -6 for a null out; -5 when not answered.
            virtual int GetInterface(const tUUID& id, void** ppOut) = 0;
            virtual int AddRef() = 0;
            virtual int Release() = 0;
        };

        // The module's view of the server during RegisterModule.
        class TORVANE_MODULE_VISIBLE IModuleInterface : public IUnknown
        {
        public:
            virtual int GetAPIVersion(unsigned& uiMajor, unsigned& uiMinor) = 0; // 1.1
            // ID_ArgumentFactory: a new IArgumentFactory; ID_BaseObject: a new plain object.
            virtual int CreateInstance(const tUUID& id, void** ppOut) = 0;
            virtual int GetScripting(IScripting** ppOut) = 0;
            // The module's namespace; -1 ("Module not registered") before SetInternalName.
            virtual int GetNamespace(IReflectedNamespace** ppOut) = 0;
            // Makes module.<name> the module's namespace; -1 ("Module already registered") twice.
            virtual int SetInternalName(const char* szName) = 0;
            // Logs the text as it stands at level 0..6 (3 information, 4 warning, 5 error); -4 above.
            virtual int Log(unsigned uiLevel, const char* szText) = 0;
            // Sets the last-error text and fails the registration.
            virtual int SetError(const char* szText) = 0;
            // A copy of the last-error text, valid until the next call.
            virtual const char* GetError() = 0;
        };

        class TORVANE_MODULE_VISIBLE IScripting : public IUnknown
        {
        public:
            virtual int GetGlobal(IReflectedNamespace** ppOut) = 0;
            // A garbage collection in every script engine.
            virtual int CollectGarbage() = 0;
            virtual int GetDefineHandlers(IDefineHandlers** ppOut) = 0;
        };

        // The constants every script environment receives.
        class TORVANE_MODULE_VISIBLE IDefineHandlers : public IUnknown
        {
        public:
            virtual int DefineSigned(const char* szName, int iValue) = 0;
            virtual int DefineUnsigned(const char* szName, unsigned uiValue) = 0;
        };

        // Namespaces and classes take changes only while modules register (RegisterModule);
        // afterwards the operations that change them give -3 (-7 for Clear).
        class TORVANE_MODULE_VISIBLE IReflectedNamespace : public IUnknown
        {
        public:
            virtual int Clear() = 0;
            // A direct child; -5 ("Namespace %s not found.") when there is none.
            virtual int GetNamespace(const char* szName, IReflectedNamespace** ppOut) = 0;
            // The child of that name, added when missing.
            virtual int AddNamespace(const char* szName, IReflectedNamespace** ppOut) = 0;
            // -3 when refused (registration closed, empty or taken name).
            virtual int RegisterFunction(const char* szName, const char* szMask, tModuleNative pfnNative, void* pUser) = 0;
            // Getter returns the value; the setter (null: read-only) receives it as argument 0.
            // uiType documents the value (codes of the script values: 1 bool, 2 string, 4 int ...).
            virtual int AddProperty(void* pUser, const char* szName, unsigned char ucType, tModuleNative pfnGetter,
                tModuleNative pfnSetter) = 0;
            // A new class; the base, when given, must be a class made by a module.
            virtual int NewClass(IReflectedClass** ppOut, const char* szName, IReflectedClass* pBase) = 0;
            virtual const char* GetName() = 0;
        };

        class TORVANE_MODULE_VISIBLE IReflectedClass : public IUnknown
        {
        public:
            virtual const char* GetName() = 0;
            virtual int Clear() = 0;
            // 0 when this class is pOther or derives from it, else 1.
            virtual int IsA(IReflectedClass* pOther) = 0;
            // The constructor returns the new object (ReturnObject) with this class assigned.
            virtual int RegisterConstructor(const char* szMask, tModuleNative pfnNative, void* pUser) = 0;
            virtual int RegisterClone(tModuleNative pfnNative, void* pUser) = 0;
            virtual int RegisterMove(tModuleNative pfnNative, void* pUser) = 0;
            virtual int RegisterToString(tModuleNative pfnNative, void* pUser) = 0;
            // A method: the object is GetThis.
            virtual int RegisterFunction(const char* szName, const char* szMask, tModuleNative pfnNative, void* pUser) = 0;
            virtual int AddProperty(void* pUser, const char* szName, unsigned char ucType, tModuleNative pfnGetter,
                tModuleNative pfnSetter) = 0;
        };

        // The frame of one call of a module native. Arguments are numbered from 0.
        class TORVANE_MODULE_VISIBLE INativeState : public IUnknown
        {
        public:
            // printf-style; the text becomes the script error when the native returns false.
            virtual int SetError(const char* szFormat, ...) = 0;
            virtual int GetArgument(size_t index, IArgument** ppOut) = 0; // -4 out of range
            // Each check sets the error "Expected %s for argument %d" when it fails.
            virtual bool CheckBoolean(size_t index, bool* pValue) = 0;
            virtual bool CheckInt32(size_t index, int32_t* pValue) = 0;
            virtual bool CheckUInt32(size_t index, uint32_t* pValue) = 0;
            virtual bool CheckInt64(size_t index, int64_t* pValue) = 0;
            virtual bool CheckUInt64(size_t index, uint64_t* pValue) = 0;
            virtual bool CheckSingle(size_t index, float* pValue) = 0;
            virtual bool CheckDouble(size_t index, double* pValue) = 0;
            // The text (embedded zero bytes kept) and its length, or null.
            virtual const char* CheckString(size_t index, size_t* pLength) = 0;
            virtual bool CheckVector2D(size_t index, float* pfTwo) = 0;
            virtual bool CheckVector3D(size_t index, float* pfThree) = 0;
            virtual bool CheckVector4D(size_t index, float* pfFour) = 0; // always false
            virtual bool CheckMatrix4x4(size_t index, float* pfSixteen) = 0;
            // An object of the class (null: any); bAllowNull accepts null, giving no object.
            virtual bool CheckClass(IReflectedClass* pClass, size_t index, bool bAllowNull, IBaseObject** ppOut) = 0;
            virtual bool CheckObject(size_t index, IBaseObject** ppOut) = 0;
            virtual bool CheckFunction(size_t index, IFunction** ppOut) = 0;
            virtual bool CheckStream(size_t index, IStream** ppOut) = 0; // always null and false
            virtual bool CheckThis(IBaseObject** ppOut, IReflectedClass* pClass) = 0;
            // -5 without 'this'; -1 ("%s expected for 'this'") for another class.
            virtual int GetThis(IBaseObject** ppOut, IReflectedClass* pClass) = 0;
            // A call returns at most one value: every Return... gives -7 after the first.
            virtual int Return(IArgument* pValue) = 0;
            virtual int ReturnNull() = 0;
            virtual int ReturnUndefined() = 0;
            virtual int ReturnBoolean(bool bValue) = 0;
            virtual int ReturnString(const char* szText, size_t length) = 0;
            virtual int ReturnStringZ(const char* szText) = 0;
            virtual int ReturnInt32(int32_t iValue) = 0;
            virtual int ReturnUInt32(uint32_t uiValue) = 0;
            virtual int ReturnInt64(int64_t iValue) = 0;
            virtual int ReturnUInt64(uint64_t uiValue) = 0;
            virtual int ReturnSingle(float fValue) = 0;
            virtual int ReturnDouble(double dValue) = 0;
            virtual int ReturnVector2D(float fX, float fY) = 0;
            virtual int ReturnVector3D(float fX, float fY, float fZ) = 0;
            virtual int ReturnVector4D(float fX, float fY, float fZ, float fW) = 0; // -2
            virtual int ReturnMatrix4x4(const float* pfSixteen) = 0;
            virtual int ReturnObject(IBaseObject* pObject) = 0;
            virtual int ReturnStream(IStream* pStream) = 0;
        };

        // A script value. Also answers ID_Array, ID_Dictionary or ID_Function for such values.
        class TORVANE_MODULE_VISIBLE IArgument : public IUnknown
        {
        public:
            virtual int Clone(IArgument** ppOut) = 0; // -2 when it cannot be copied
            virtual unsigned GetType() = 0;           // the value's type code
            virtual const char* GetTypeName() = 0;    // "null", "boolean", ...; "unknown"
            virtual bool IsNull() = 0;                // null or undefined
            virtual bool IsBoolean() = 0;
            virtual bool IsString() = 0;
            virtual bool IsObject() = 0; // element or instance
            virtual bool IsVector2D() = 0;
            virtual bool IsVector3D() = 0;
            virtual bool IsVector4D() = 0;
            virtual bool IsMatrix4x4() = 0;
            virtual bool IsNumber() = 0;
            virtual bool IsArray() = 0;
            virtual bool IsDictionary() = 0;
            virtual bool IsFunction() = 0;
            // 0 for true, 1 for false (and for any value that is not a boolean).
            virtual int ToBoolean() = 0;
            // Only for strings (-7 otherwise): the text and its byte length.
            virtual int ToString(const char** pszText, size_t* pLength) = 0;
            // The object (checked against the class when one is given); none: null and -5.
            virtual int ToObject(IBaseObject** ppOut, IReflectedClass* pClass) = 0;
            virtual int ToVector2D(float* pfTwo) = 0;
            virtual int ToVector3D(float* pfThree) = 0;
            virtual int ToVector4D(float* pfFour) = 0; // -2
            virtual int ToMatrix4x4(float* pfSixteen) = 0;
            // Any of the four number kinds converted as C converts; 0 for other values.
            virtual int32_t ToInt32() = 0;
            virtual uint32_t ToUInt32() = 0;
            virtual int64_t ToInt64() = 0;
            virtual uint64_t ToUInt64() = 0;
            virtual float ToSingle() = 0;
            virtual double ToDouble() = 0;
            virtual int ToFunction(IFunction** ppOut) = 0; // null and -7 when it holds none
            virtual int ToStream(IStream** ppOut) = 0;     // null and -7 when it holds none
        };

        // Also answers ID_Argument with the array's own value.
        class TORVANE_MODULE_VISIBLE IArray : public IUnknown
        {
        public:
            virtual size_t GetCount() = 0;
            virtual int GetAt(size_t index, IArgument** ppOut) = 0; // -4 out of range
            virtual int Clear() = 0;
            virtual int Resize(size_t count) = 0;          // empties the array
            virtual int Insert(IArgument* pValue) = 0;     // appends a copy
            virtual int Move(IArray* pTarget) = 0;         // every value to the target
        };

        // Also answers ID_Argument with the map's own value.
        class TORVANE_MODULE_VISIBLE IDictionary : public IUnknown
        {
        public:
            virtual int Clear() = 0;
            virtual int Resize(size_t count) = 0;                            // empties the map
            virtual int Remove(const char* szKey) = 0;                       // -5 when absent
            virtual int Get(const char* szKey, IArgument** ppOut) = 0;       // -5 when absent
            virtual int Set(const char* szKey, IArgument* pValue) = 0;       // stores a copy
        };

        // Also answers ID_BaseObject.
        class TORVANE_MODULE_VISIBLE IFunction : public IUnknown
        {
        public:
            // Arguments may be null; with a results array, the return value is moved into it.
            // 0, or -1 with the callee's error as the last-error text.
            virtual int Call(IArray* pArguments, IArray* pResults) = 0;
        };

        // Also answers ID_BaseObject. No operations of its own in this version.
        class TORVANE_MODULE_VISIBLE IStream : public IUnknown
        {
        };

        // Also answers ID_Stream for streams and ID_Function for functions.
        class TORVANE_MODULE_VISIBLE IBaseObject : public IUnknown
        {
        public:
            virtual int SetPrivate(void* pData) = 0;
            virtual void* GetPrivate() = 0;
            virtual int IsA(IReflectedClass* pClass) = 0; // 0 yes, 1 no
            // Runs with the object and pUser when it is destroyed; one per object, -2 for a second.
            virtual int AddDestructor(tModuleDestructor pfnDestructor, void* pUser) = 0;
            // Only objects made by CreateInstance (or carrying a module class) take a module class.
            virtual int AssignClass(IReflectedClass* pClass) = 0;
            virtual int GetReflectedClass(IReflectedClass** ppOut) = 0; // null and -5 without one
        };

        // Made by IModuleInterface::CreateInstance(ID_ArgumentFactory). Each gives a new value.
        class TORVANE_MODULE_VISIBLE IArgumentFactory : public IUnknown
        {
        public:
            virtual int CreateNull(IArgument** ppOut) = 0;
            virtual int CreateBoolean(IArgument** ppOut, bool bValue) = 0;
            virtual int CreateString(IArgument** ppOut, const char* szText, size_t length) = 0;
            virtual int CreateStringZ(IArgument** ppOut, const char* szText) = 0;
            virtual int CreateObject(IArgument** ppOut, IBaseObject* pObject) = 0;
            virtual int CreateVector2D(IArgument** ppOut, float fX, float fY) = 0;
            virtual int CreateVector3D(IArgument** ppOut, float fX, float fY, float fZ) = 0;
            virtual int CreateVector4D(IArgument** ppOut, float fX, float fY, float fZ, float fW) = 0; // -2
            virtual int CreateMatrix4x4(IArgument** ppOut, const float* pfSixteen) = 0;
            virtual int CreateInt32(IArgument** ppOut, int32_t iValue) = 0;
            virtual int CreateUInt32(IArgument** ppOut, uint32_t uiValue) = 0;
            virtual int CreateInt64(IArgument** ppOut, int64_t iValue) = 0;
            virtual int CreateUInt64(IArgument** ppOut, uint64_t uiValue) = 0;
            virtual int CreateSingle(IArgument** ppOut, float fValue) = 0;
            virtual int CreateDouble(IArgument** ppOut, double dValue) = 0;
            virtual int CreateArray(IArgument** ppOut) = 0;
            virtual int CreateDictionary(IArgument** ppOut) = 0;
            virtual int CreateUndefined(IArgument** ppOut) = 0;
            // A function value scripts can call; each call runs pfnNative like a registered native.
            virtual int CreateFunction(IArgument** ppOut, IScripting* pScripting, tModuleNative pfnNative, void* pUser) = 0;
        };
    }
}

// The entry points a module exports (RegisterModule is required):
//   TORVANE_MODULE_NAME("name")   optional: registration gets module.<name> as its namespace
//   void* RegisterModule(IReflectedNamespace* pNamespace, IModuleInterface* pInterface)
//       pNamespace is borrowed (AddRef to keep it); the result is given to UnregisterModule.
//       Calling pInterface->SetError fails the registration whatever is returned.
//   void UnregisterModule(void* pRegistered)   optional: at shut-down, before the registry goes

typedef void* (*tRegisterModule)(Torvane3D::Interfaces::IReflectedNamespace* pNamespace,
    Torvane3D::Interfaces::IModuleInterface* pInterface);
typedef void (*tUnregisterModule)(void* pRegistered);
