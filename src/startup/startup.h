// The start-up library shared by every module initialisation: interned names, sibling imports,
// capsule entry points and the ImportError helpers that chain the error that caused them.
#pragma once

#include <Python.h>

#include <cstdint>

namespace orvane {

// Interned identifiers, filled by fn_intern_identifiers before anything else runs.
#define ORVANE_INTERNED_IDS(X)                                               \
    X(PyWrpIdStr_Empty, "")                                                  \
    X(PyWrpIdRawIo_Write, "write")                                           \
    X(PyWrpIdRawIo_ReadInto, "readinto")                                     \
    X(PyWrpIdRawIo_Seek, "seek")                                             \
    X(PyWrpIdRawIo_Flush, "flush")                                           \
    X(PyWrpIdRawIo_Close, "close")                                           \
    X(PyWrpIdRawIo_Closed, "closed")                                         \
    X(PyWrpIdRawIo_Readable, "readable")                                     \
    X(PyWrpIdRawIo_Writable, "writable")                                     \
    X(PyWrpIdRawIo_Seekable, "seekable")                                     \
    X(PyWrpIdRawIo_Tell, "tell")                                             \
    X(PyWrpIdMarkattr_OrvaneClrHost, "_orvane_clr_host")                     \
    X(PyWrpIdMarkattr_OrvaneClrCastableObj, "_orvane_clr_castable_obj")      \
    X(PyWrpIdMarkattr_AdditionalInterfaces, "_additional_interfaces")        \
    X(PyWrpIdMarkattr_ImplicitInterfaces, "_implicit_interfaces")            \
    X(PyWrpIdTypeName_EnumType, "EnumType")                                  \
    X(PyWrpIdTypeName_IntEnum, "IntEnum")                                    \
    X(PyWrpIdTypeName_IntFlag, "IntFlag")                                    \
    X(PyWrpIdTypeName_Uuid, "UUID")                                          \
    X(PyWrpIdUuid_BytesLe, "bytes_le")                                       \
    X(PyWrpIdTypeName_Decimal, "Decimal")                                    \
    X(PyWrpIdTypeName_DecimalTuple, "DecimalTuple")                          \
    X(PyWrpIdDecimal_Exponent, "exponent")                                   \
    X(PyWrpIdDecimal_Sign, "sign")                                           \
    X(PyWrpIdDecimal_Digits, "digits")                                       \
    X(PyWrpIdDecimal_AsTuple, "as_tuple")                                    \
    X(PyWrpIdTypeName_DateTime, "datetime")                                  \
    X(PyWrpIdTypeName_TimeZone, "timezone")                                  \
    X(PyWrpIdDateTime_Tzinfo, "tzinfo")                                      \
    X(PyWrpIdDateTime_UtcOffset, "utcoffset")                                \
    X(PyWrpIdDateTime_Utc, "utc")                                            \
    X(PyWrpIdTypeName_RawIOBase, "RawIOBase")                                \
    X(PyWrpIdTypeName_BufferedIOBase, "BufferedIOBase")                      \
    X(PyWrpIdTypeName_BytesAsStream, "BytesAsStream")                        \
    X(PyWrpIdTypeName_PurePath, "PurePath")                                  \
    X(PyWrpIdList_Extend, "extend")                                          \
    X(PyWrpIdList_Pop, "pop")                                                \
    X(PyWrpIdList_Clear, "clear")                                            \
    X(PyWrpIdList_Remove, "remove")                                          \
    X(PyWrpIdList_Index, "index")                                            \
    X(PyWrpIdTraceBack_FormatException, "format_exception")                  \
    X(PyWrpIdTraceBack_FormatExceptionOnly, "format_exception_only")         \
    X(PyWrpIdTraceBack_FormatExceptionWarning, "FormatCallbackException")    \
    X(PyWrpIdTraceBack_Unknown, "<unknown>")                                 \
    X(PyWrpIdType_Qualname, "__qualname__")                                  \
    X(PyWrpIdType_Module, "__module__")                                      \
    X(PyWrpIdType_Doc, "__doc__")                                            \
    X(PyWrpIdType_New, "__new__")                                            \
    X(PyWrpIdType_Init, "__init__")                                          \
    X(PyWrpIdType_SetName, "__set_name__")                                   \
    X(PyWrpIdEnum_Value, "_value_")                                          \
    X(PyWrpIdEnum_Name, "_name_")                                            \
    X(PyWrpIdEnum_ObjClass, "__objclass__")                                  \
    X(PyWrpIdEnum_SortOrder, "_sort_order_")                                 \
    X(PyWrpIdEnum_FlagMask, "_flag_mask_")                                   \
    X(PyWrpIdEnum_AllBits, "_all_bits_")                                     \
    X(PyWrpIdEnum_IterMember, "_iter_member_")                               \
    X(PyWrpIdOwn_Version, "VERSION")                                         \
    X(PyWrpIdOwn_BackwardCompatibilityThreshold, "_BACKWARD_COMPATIBILITY_THRESHOLD")

#define ORVANE_DECLARE_ID(name, text) extern PyObject* name;
ORVANE_INTERNED_IDS(ORVANE_DECLARE_ID)
#undef ORVANE_DECLARE_ID

// Interns every identifier; -1 with the error pending when one cannot be made.
int fn_intern_identifiers() noexcept;

// Entry points taken from the sibling modules' capsules.
using conv_py_to_clr_fn = int (*)(PyObject*, void*);
using conv_clr_to_py_fn = PyObject* (*)(void*);
using tran_py_to_clr_fn = int (*)(PyObject*, void**);
extern PyObject* (*PyShCastOpResult_New)(int32_t code, PyObject* obj);
extern conv_py_to_clr_fn wrpPyl_convcaps_py_to_clr_738AFABA_Enum;
extern conv_clr_to_py_fn wrpPyl_convcaps_clr_to_py_738AFABA_Enum;
extern conv_clr_to_py_fn wrpPyl_convcaps_clr_to_py_359C4ED8_Object;
extern tran_py_to_clr_fn wrpPyl_trancaps_py_to_clr_359C4ED8_Object;
extern conv_clr_to_py_fn wrpPyl_convcaps_clr_to_py_C08ECFAB_Type;
extern tran_py_to_clr_fn wrpPyl_trancaps_py_to_clr_C08ECFAB_Type;

// Imports orvane.vesnar, checks its version and takes its capsules; 0, or -1 with an error set.
int wrpPyl_ciap_B48B5666_email() noexcept;
// Imports orvane.tamsel, checks its version and takes its capsule; 0, or -1 with an error set.
int wrpPyl_ciap_tamsel() noexcept;

// Imports a sibling and checks threshold <= reference <= VERSION; new reference or NULL.
PyObject* PyShImport_ImportRefModule(const char* importer, const char* module, const int32_t reference[4]) noexcept;
// New reference to module.attribute, or NULL with an ImportError set.
PyObject* PyShImport_ImportType(const char* module, PyObject* attribute) noexcept;
// Readies type and adds it to module as name; 0, or -1 with an ImportError set.
int PyShModule_AddType(PyObject* module, PyTypeObject* type, const char* name) noexcept;

// Raises exc from format, chaining the pending error as cause and context.
void PyShlErr_ChainFormat(PyObject* exc, const char* format, ...) noexcept;
void PyShlErr_ModulePyInitError(const char* module, int code) noexcept;
void PyShlErr_ModuleInitializationInternalError(int code, const char* module) noexcept;
void PyShlErr_ModuleInitializationInternalError(int code, const char* name1, const char* name2) noexcept;
void PyShlErr_TypeInitializationInternalError(int code, const char* type) noexcept;
void PyShlErr_TypeInitializationInternalError(int code, const char* module, const char* type) noexcept;
void PyShlErr_DependencyImportError(const char* module) noexcept;
void PyShlErr_UnableToImportModule(const char* module) noexcept;
void PyShlErr_UnableToImportType(PyObject* attribute, const char* module) noexcept;
void PyShlErr_CapsuleImportError(const char* capsule) noexcept;

}  // namespace orvane
