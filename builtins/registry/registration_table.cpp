// The registration order of the builtin library: one row per registrar,
// numbered by its place in the order. A family that lands later adds its
// row here at its number; rows stay sorted by number.
#include "builtins/registry/registration.h"

#include "builtins/interp/registrars.h"
#include "builtins/registry/registrars.h"
#include "lang/builtin/builtins.h"

namespace {

constexpr builtin_home E0 = builtin_home::env0;
constexpr builtin_home E1 = builtin_home::env1;

}  // namespace

// Orders 1 and 2 (the shell arguments and the symbols Env0 and Env1) are
// init_function's own first steps.
const builtin_registration kBuiltinRegistrations[] = {
    {3, "While", E0, &init_While},  // with Break and Continue in the loop environment
    {4, "For", E0, &init_For},
    {6, "List", E0, &init_List},
    {8, "Parse", E0, &init_Parse},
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
    {21, "GetIid", E0, &init_GetIid},
    {22, "Arg", E1, &init_Arg},
    {23, "Switch", E0, &init_Switch},
    {24, "SetMainInterpreter", E1, &init_SetMainInterpreter},
    {27, "WaitInterpreter", E0, &init_WaitInterpreter},
    {29, "ErrHandler", E0, &init_ErrHandler},
    {30, "Lambda", E0, &init_Lambda},
    {31, "Define", E0, &init_Define},
    {32, "DefineDefault", E0, &init_DefineDefault},
    {33, "NewEnvironment", E0, &init_NewEnvironment},
    {34, "GetParentEnvironment", E0, &init_GetParentEnvironment},
    {35, "SetParentEnvironment", E0, &init_SetParentEnvironment},
    {37, "Append", E0, &init_Append},
    {38, "Print", E0, &init_Print},
    {39, "PrintStd", E0, &init_PrintStd},
    {40, "PrintChain", E0, &init_PrintChain},
    {73, "SetResultFormat", E0, &init_SetResultFormat},
    {74, "DeleteDefine", E0, &init_DeleteDefine},
    {75, "DeleteDefaultDefine", E0, &init_DeleteDefaultDefine},
    {76, "MoveDefine", E0, &init_MoveDefine},
    {77, "Cast TypeOf", E0, &init_Cast},
    {81, "NewEnvPair", E0, &init_NewEnvPair},
    {90, "IfDef", E0, &init_IfDef},
    {97, "GetSize", E0, &init_GetSize},
    {103, "Test", E1, &init_Test},
    {110, "GetType", E0, &init_GetType},
    {119, "GetMainInterpreter", E0, &init_GetMainInterpreter},
    {120, "GetQNIinfo", E0, &init_GetQNIinfo},
    {123, "Let", E0, &init_Let},
    {124, "Thread DelayAppend KillThread qv-cpu", E0, &init_Thread},  // qv-cpu with the thread builtins
};

const int kBuiltinRegistrationCount = sizeof kBuiltinRegistrations / sizeof kBuiltinRegistrations[0];
