// The registration order of the builtin library: one row per registrar,
// numbered by its place in the order. A family that lands later adds its
// row here at its number; rows stay sorted by number.
#include "builtins/registry/registration.h"

#include "builtins/file/registrars.h"
#include "builtins/findfile/registrars.h"
#include "builtins/httpd/registrars.h"
#include "builtins/interp/registrars.h"
#include "builtins/element/registrars.h"
#include "builtins/interp_options/registrars.h"
#include "builtins/list/registrars.h"
#include "builtins/load/registrars.h"
#include "builtins/log/registrars.h"
#include "builtins/regex/registrars.h"
#include "builtins/registry/registrars.h"
#include "builtins/rule/registrars.h"
#include "builtins/save/registrars.h"
#include "builtins/session/registrars.h"
#include "builtins/shell/registrars.h"
#include "builtins/string/registrars.h"
#include "builtins/sysinfo/registrars.h"
#include "builtins/url/registrars.h"
#include "lang/builtin/builtins.h"

namespace {

// Rows marked E0 have their registrar called with env0, so their names are found by code that sees
// only Env0, such as an interpreter serving a peer. The mark covers the whole row: a registrar
// that binds several names, as the one for "Cast TypeOf" does, gets one environment for all of
// them. A builtin placed here that has a part meant only for code below Env1 must test for that
// itself. PrintStd does so: it is an E0 row, yet it calls reaches(env, Env1) before it opens the
// file named by its attribute.
constexpr builtin_home E0 = builtin_home::env0;
// Rows marked E1 have their registrar called with env1, so an environment below Env0 but not below
// Env1 does not find their names. Row 15, for example, makes init_function call init_Exit(env1).
// The limit works through name lookup alone: the table adds no test at the time of a call, so
// changing a row from E1 to E0 opens that builtin to every interpreter that sees Env0. The mark
// also has to agree with what the registrar expects, since init_function passes it this one
// environment and nothing else.
constexpr builtin_home E1 = builtin_home::env1;

}  // namespace

// Orders 1 and 2 (the shell arguments and the symbols Env0 and Env1) are
// init_function's own first steps.
const builtin_registration kBuiltinRegistrations[] = {
    {3, "While", E0, &init_While},  // with Break and Continue in the loop environment
    {4, "For", E0, &init_For},
    {5, "ListLength", E0, &init_ListLength},
    {6, "List", E0, &init_List},
    {7, "GetURL", E0, &init_GetURL},
    {8, "Parse", E0, &init_Parse},
    {9, "?xml ?qn", E0, &init_q_xml},
    {10, "OpenInterpreter", E0, &init_OpenInterpreter},  // with its option environment
    {11, "CloseInterpreter", E0, &init_CloseInterpreter},
    {12, "Remote", E0, &init_Remote},
    {13, "Local", E0, &init_Local},
    {14, "LocalEval", E0, &init_LocalEval},
    {15, "Exit", E1, &init_Exit},
    {16, "CurrentEnvironment", E0, &init_CurrentEnvironment},
    {17, "Eval", E0, &init_Eval},
    {18, "If", E0, &init_If},
    {19, "Sequence", E0, &init_Sequence},
    {20, "Next", E0, &init_Next},
    {21, "GetIid", E0, &init_GetIid},
    {22, "Arg", E1, &init_Arg},
    {23, "Switch", E0, &init_Switch},
    {24, "SetMainInterpreter", E1, &init_SetMainInterpreter},
    {25, "GetVariable", E1, &init_GetVariable},
    {26, "Launch", E1, &init_Launch},
    {27, "WaitInterpreter", E0, &init_WaitInterpreter},
    {28, "GetElement GE", E0, &init_GetElement},
    {29, "ErrHandler", E0, &init_ErrHandler},
    {30, "Lambda", E0, &init_Lambda},
    {31, "Define", E0, &init_Define},
    {32, "DefineDefault", E0, &init_DefineDefault},
    {33, "NewEnvironment", E0, &init_NewEnvironment},
    {34, "GetParentEnvironment", E0, &init_GetParentEnvironment},
    {35, "SetParentEnvironment", E0, &init_SetParentEnvironment},
    {36, "CutOut", E0, &init_CutOut},
    {37, "Append", E0, &init_Append},
    {38, "Print", E0, &init_Print},
    {39, "PrintStd", E0, &init_PrintStd},
    {40, "PrintChain", E0, &init_PrintChain},
    {41, "CutString", E0, &init_CutString},
    {42, "StringLength", E0, &init_StringLength},
    {43, "GetChar", E0, &init_GetChar},
    {44, "SetChar", E0, &init_SetChar},
    {45, "MakeElement", E0, &init_MakeElement},
    {46, "Load", E1, &init_Load},
    {47, "Save", E1, &init_Save},
    {48, "Shell", E1, &init_Shell},
    {49, "Export", E1, &init_Export},
    {50, "GetAttribute", E0, &init_GetAttribute},
    {51, "GetSymbolCore", E0, &init_GetSymbolCore},
    {53, "SetPrefixMode", E1, &init_SetPrefixMode},
    {54, "GetPrefixMode", E0, &init_GetPrefixMode},
    {55, "Get", E0, &init_Get},
    {56, "SetThisAgentName", E1, &init_SetThisAgentName},
    {57, "SetDatabasePath", E1, &init_SetDatabasePath},
    {58, "SetDirectory", E1, &init_SetDirectory},
    {59, "GetQNpathpair", E1, &init_GetQNpathpair},
    {60, "OpenSession", E0, &init_OpenSession},
    {61, "CloseSession", E0, &init_CloseSession},
    {62, "RemoteSession", E0, &init_RemoteSession},
    {63, "GetLocalHostName", E0, &init_GetLocalHostName},
    {64, "GetLocalHostIP", E0, &init_GetLocalHostIP},
    {66, "GetQNTime", E0, &init_GetQNTime},
    {67, "ComposePath", E0, &init_ComposePath},
    {68, "ComposeURL", E0, &init_ComposeURL},
    {69, "Trunc", E0, &init_Trunc},
    {70, "Leaf", E0, &init_Leaf},
    {71, "Directory", E0, &init_Directory},
    {72, "Prefix", E0, &init_Prefix},
    {73, "SetResultFormat", E0, &init_SetResultFormat},
    {74, "DeleteDefine", E0, &init_DeleteDefine},
    {75, "DeleteDefaultDefine", E0, &init_DeleteDefaultDefine},
    {76, "MoveDefine", E0, &init_MoveDefine},
    {77, "Cast TypeOf", E0, &init_Cast},
    {78, "DivideString", E0, &init_DivideString},
    {79, "Sort", E0, &init_Sort},
    {80, "ListEval", E0, &init_ListEval},
    {81, "NewEnvPair", E0, &init_NewEnvPair},
    {82, "NaturalJoin", E0, &init_NaturalJoin},
    {83, "Projection", E0, &init_Projection},
    {84, "EE", E0, &init_EE},
    {85, "ReplaceString", E0, &init_ReplaceString},
    {86, "Reverse", E0, &init_Reverse},
    {87, "Rule", E1, &init_Rule},
    {88, "MemoryStatistics", E0, &init_MemoryStatistics},
    {89, "Sleep", E0, &init_Sleep},
    {90, "IfDef", E0, &init_IfDef},
    {91, "EA", E0, &init_EA},
    {92, "SetEA", E0, &init_SetEA},
    {93, "SetLogPath", E1, &init_SetLogPath},
    {94, "GetProperCode", E0, &init_GetProperCode},
    {95, "GetVersion", E0, &init_GetVersion},
    {96, "GetCPUStatus", E1, &init_GetCPUStatus},
    {97, "GetSize", E0, &init_GetSize},
    {98, "FindFile", E1, &init_FindFile},
    {99, "URLStringCode", E0, &init_URLStringCode},
    {100, "DecodeURLString", E0, &init_DecodeURLString},
    {101, "SetAttribute", E0, &init_SetAttribute},
    {102, "GetTag", E0, &init_GetTag},
    {103, "Test", E1, &init_Test},
    {104, "SetScriptPath", E1, &init_SetScriptPath},
    {105, "RegCmp", E0, &init_RegCmp},
    {106, "RegSwitch", E0, &init_RegSwitch},
    {107, "Word2String", E0, &init_Word2String},
    {108, "Categorize", E0, &init_Categorize},
    {109, "V2H h2v", E0, &init_V2H},
    {110, "GetType", E0, &init_GetType},
    {113, "SetProxy", E1, &init_SetProxy},
    {114, "GetProxy", E0, &init_GetProxy},
    {115, "SetNativeProxy", E1, &init_SetNativeProxy},
    {116, "GetNativeProxy", E0, &init_GetNativeProxy},
    {117, "Chdir", E1, &init_Chdir},
    {119, "GetMainInterpreter", E0, &init_GetMainInterpreter},
    {120, "GetQNIinfo", E0, &init_GetQNIinfo},
    {121, "IgnoreDelay", E0, &init_IgnoreDelay},
    {122, "SessionEnvironment", E1, &init_SessionEnvironment},
    {123, "Let", E0, &init_Let},
    {124, "Thread DelayAppend KillThread qv-cpu", E0, &init_Thread},  // qv-cpu with the thread builtins
    {125, "GetCwd", E0, &init_GetCwd},
    {126, "UTime", E0, &init_UTime},
    {127, "Rm", E0, &init_Rm},
    {128, "Mv", E0, &init_Mv},
    {129, "Mkdir", E0, &init_Mkdir},
    {130, "Touch", E0, &init_Touch},
    {131, "FormatEval", E0, &init_FormatEval},
};

// The count is taken from the array itself, so a new row needs no second edit. It has to be
// computed in this file, after the array: the header declares the array without a bound, and
// sizeof cannot be applied to that. It is the number of rows and not the highest order number.
// Orders start at 3 and leave out 52, 65, 111, 112 and 118, so the 124 rows end with order 131 at
// index 123. Code that looks for a given order must therefore search the rows instead of using the
// number as an index. The extern declaration in the header gives this const external linkage,
// which init_function needs to link against it.
const int kBuiltinRegistrationCount = sizeof kBuiltinRegistrations / sizeof kBuiltinRegistrations[0];
