// The name helpers and detail printers of the default tree callbacks
// (qwrObject::DftTreeCBFunc, qwrObject::TreeCBFunc_ScopePartialLoad) and of
// the SystemC member printer.
//
// Each name helper returns a literal or a text in a static buffer of its
// own, valid until the next call of the same helper; none fails (a value
// outside its table has a text of its own, given per helper). The detail
// printers write the extra information of a var record to standard error;
// a null record prints nothing.
#pragma once

#include <cstdint>

class qwrDisk;

// Scope type byte: "vcd_module" ... ; another value "unknow_scope_type".
const char* ScopeTypeToStr(unsigned type);
// The scope type a module-base definition type (0-8) stands for; another
// value is a consistency failure and gives 0.
unsigned MDFScopeTypeToScopeType(unsigned type);
// Var type byte t of a file of type fileType; dtLow is the low byte of the
// var's data-type idcode.
const char* VarTypeToStr(unsigned t, unsigned fileType, unsigned dtLow);
const char* VarDirectionToStr(unsigned direction);
const char* BytesPerBitToStr(unsigned code);
const char* EnumValTypeToStr(unsigned valueType);
// One enumeration value of n bytes by its value type (0-19); type 19
// answers the previous text again.
const char* EnumValueToStr(unsigned valueType, const void* value, int n);
// One character per value byte (types 1 and 2 "01xz", type 3 "ux01zwlh-",
// '?' beyond the table); at most 1,019 characters when n is 1,024 or more,
// then "..." whenever n exceeds the characters written.
const char* LogicValueToStr(unsigned valueType, const void* value, int n);
const char* StreamTypeToStr(int type);
const char* ClassTypeToStr(int type);
// 0 "None", 1 "Function", 2 "Task"; another value is a consistency failure.
const char* MethodTypeToStr(unsigned type);
const char* StructKindToStr(unsigned kind);
// "static ", "const ", "virtual " by bits 6, 7, 5, then the access of the
// low four bits ("public", "protected", "local").
const char* QualifierToStr(unsigned flags);
const char* PowerVarKindToStr(int kind);
// Radix names 0-6 ("QWAX_ATTR_RADIX_NONE" ...).
const char* RadixToStr(unsigned radix);
// Attribute type name of an attribute record kind (26-42, 64-86).
const char* AttrKindToStr(unsigned kind);

// Detail printers of a var's extra information.
void PrintPropVarInfo(const void* extra);
void PrintMDAVarInfo(const void* extra, unsigned dtidcode, unsigned bytesPerBit);
void PrintStreamVarInfo(qwrDisk* disk, const void* extra);
void PrintCoverageVarInfo(const void* extra);
void PrintListVarInfo(const void* extra, unsigned fileType);
void PrintExprResultVarInfo(const void* extra);
void PrintSCSignalVarInfo(const void* extra);
void PrintSCPlainVarInfo(const void* extra);
void PrintDynaTag(const char tags[2]);
void PrintDenseFieldArr(const void* extra);
void PrintPowerVarInfo(const void* extra, unsigned fileType);

// The SystemC member printer: a tree callback whose client data is the
// reader object. Member vars (kind 2, qwrSCMemberRecord) print one "Var: "
// text without a line end (a plain SystemC member ends its line with its
// field id and is expanded in turn); the member brackets print headings
// indented by a process-wide depth. Answers 1 for the kinds it prints, 0
// for others.
enum qwaxTreeCBType : int;
char AllSCVarCBFunc(qwaxTreeCBType type, void* client_data, void* record);
