// The registration table against the library's registration order: every
// row at its place with the names and the environment the order gives it,
// and after init_function every name bound in exactly that environment.
#include "builtins/registry/registration.h"

#include "lang/builtin/builtins.h"
#include "runtime/charcode/code_manager.h"
#include "tests/builtins/registry/library_start.h"
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What the order says of one place: the names bound there, and whether they go into Env1 (true) or
// Env0 (false).
struct order_entry {
  const char* names;  // the public names, blank-separated
  bool env1;
};

// The library's whole registration order from 3 on (1 and 2 are the shell
// arguments and the symbols Env0 and Env1).
const std::map<int, order_entry>& full_order() {
  // Built on the first call and kept, so the reference returned stays valid for the rest of the
  // run. The key is the place in the order.
  static const std::map<int, order_entry> order = {
      {3, {"While", false}}, {4, {"For", false}}, {5, {"ListLength", false}}, {6, {"List", false}},
      {7, {"GetURL", false}}, {8, {"Parse", false}}, {9, {"?xml ?qn", false}}, {10, {"OpenInterpreter", false}},
      {11, {"CloseInterpreter", false}}, {12, {"Remote", false}}, {13, {"Local", false}}, {14, {"LocalEval", false}},
      {15, {"Exit", true}}, {16, {"CurrentEnvironment", false}}, {17, {"Eval", false}}, {18, {"If", false}},
      {19, {"Sequence", false}}, {20, {"Next", false}}, {21, {"GetIid", false}}, {22, {"Arg", true}},
      {23, {"Switch", false}}, {24, {"SetMainInterpreter", true}}, {25, {"GetVariable", true}},
      {26, {"Launch", true}}, {27, {"WaitInterpreter", false}}, {28, {"GetElement GE", false}},
      {29, {"ErrHandler", false}}, {30, {"Lambda", false}}, {31, {"Define", false}}, {32, {"DefineDefault", false}},
      {33, {"NewEnvironment", false}}, {34, {"GetParentEnvironment", false}},
      {35, {"SetParentEnvironment", false}}, {36, {"CutOut", false}}, {37, {"Append", false}},
      {38, {"Print", false}}, {39, {"PrintStd", false}}, {40, {"PrintChain", false}}, {41, {"CutString", false}},
      {42, {"StringLength", false}}, {43, {"GetChar", false}}, {44, {"SetChar", false}},
      {45, {"MakeElement", false}}, {46, {"Load", true}}, {47, {"Save", true}}, {48, {"Shell", true}},
      {49, {"Export", true}}, {50, {"GetAttribute", false}}, {51, {"GetSymbolCore", false}},
      {52, {"ConvertUnit", false}}, {53, {"SetPrefixMode", true}}, {54, {"GetPrefixMode", false}},
      {55, {"Get", false}}, {56, {"SetThisAgentName", true}}, {57, {"SetDatabasePath", true}},
      {58, {"SetDirectory", true}}, {59, {"GetQNpathpair", true}}, {60, {"OpenSession", false}},
      {61, {"CloseSession", false}}, {62, {"RemoteSession", false}}, {63, {"GetLocalHostName", false}},
      {64, {"GetLocalHostIP", false}}, {65, {"SetLocalHostName", false}}, {66, {"GetQNTime", false}},
      {67, {"ComposePath", false}}, {68, {"ComposeURL", false}}, {69, {"Trunc", false}}, {70, {"Leaf", false}},
      {71, {"Directory", false}}, {72, {"Prefix", false}}, {73, {"SetResultFormat", false}},
      {74, {"DeleteDefine", false}}, {75, {"DeleteDefaultDefine", false}}, {76, {"MoveDefine", false}},
      {77, {"Cast TypeOf", false}}, {78, {"DivideString", false}}, {79, {"Sort", false}},
      {80, {"ListEval", false}}, {81, {"NewEnvPair", false}}, {82, {"NaturalJoin", false}},
      {83, {"Projection", false}}, {84, {"EE", false}}, {85, {"ReplaceString", false}}, {86, {"Reverse", false}},
      {87, {"Rule", true}}, {88, {"MemoryStatistics", false}}, {89, {"Sleep", false}}, {90, {"IfDef", false}},
      {91, {"EA", false}}, {92, {"SetEA", false}}, {93, {"SetLogPath", true}}, {94, {"GetProperCode", false}},
      {95, {"GetVersion", false}}, {96, {"GetCPUStatus", true}}, {97, {"GetSize", false}},
      {98, {"FindFile", true}}, {99, {"URLStringCode", false}}, {100, {"DecodeURLString", false}},
      {101, {"SetAttribute", false}}, {102, {"GetTag", false}}, {103, {"Test", true}},
      {104, {"SetScriptPath", true}}, {105, {"RegCmp", false}}, {106, {"RegSwitch", false}},
      {107, {"Word2String", false}}, {108, {"Categorize", false}}, {109, {"V2H h2v", false}},
      {110, {"GetType", false}}, {111, {"SetUnit", false}}, {112, {"GetUnit", false}},
      {113, {"SetProxy", true}}, {114, {"GetProxy", false}}, {115, {"SetNativeProxy", true}},
      {116, {"GetNativeProxy", false}}, {117, {"Chdir", true}}, {118, {"UnitSystem", false}},
      {119, {"GetMainInterpreter", false}}, {120, {"GetQNIinfo", false}}, {121, {"IgnoreDelay", false}},
      {122, {"SessionEnvironment", true}}, {123, {"Let", false}}, {124, {"Thread DelayAppend KillThread", false}},
      {125, {"GetCwd", false}}, {126, {"UTime", false}}, {127, {"Rm", false}}, {128, {"Mv", false}},
      {129, {"Mkdir", false}}, {130, {"Touch", false}}, {131, {"FormatEval", false}},
  };
  return order;
}

// The names of the library's conditionals, definitions, environments,
// type conversions and printing: each must have its row.
const char* const kLibraryCore[] = {
    "While", "For", "If", "IfDef", "Switch", "Sequence", "Define", "Lambda", "DefineDefault", "DeleteDefine",
    "DeleteDefaultDefine", "MoveDefine", "Let", "NewEnvironment", "NewEnvPair", "CurrentEnvironment",
    "GetParentEnvironment", "SetParentEnvironment", "List", "Eval", "ErrHandler", "Exit", "Test", "Cast",
    "TypeOf", "GetType", "GetSize", "Print", "PrintStd", "SetResultFormat", "PrintChain", "Parse", "Arg",
};

// Splits at blanks: "GetElement GE" gives two names, and an empty text gives none.
std::vector<std::string> words(const char* text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Looks in this one table only. get_env_symbol, in contrast, also finds what the parent
// environments bind, so the two are not interchangeable in the tests below.
bool bound_in_table(qnisp_env* table, const std::string& name) {
  return search_env(table, to_l_string(std_cm, name.c_str())) != nullptr;
}

TEST(Registration, RowsFollowTheOrder) {
  const auto& order = full_order();
  // The order begins at 3, so the first row already has to pass the comparison with 2.
  int previous = 2;
  for (int i = 0; i < kBuiltinRegistrationCount; ++i) {
    // This test reads only the static table, so it needs neither the started library nor a task.
    const builtin_registration& row = kBuiltinRegistrations[i];
    SCOPED_TRACE(row.names);
    EXPECT_GT(row.order, previous) << "rows are sorted by their place, each place once";
    previous = row.order;
    auto at = order.find(row.order);
    // A place the order does not know ends the test here, before the iterator is dereferenced.
    ASSERT_NE(at, order.end());
    // The names the order gives the row come first; a registrar may bind
    // helpers of its family after them.
    std::vector<std::string> have = words(row.names);
    std::vector<std::string> want = words(at->second.names);
    // std::equal below reads as many names from have as want holds, so have must be at least that
    // long. Longer is allowed: the extra names are the helpers.
    ASSERT_GE(have.size(), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), have.begin()));
    // Compared as two truth values, so a row in the wrong environment fails in either direction.
    EXPECT_EQ(row.home == builtin_home::env1, at->second.env1);
    EXPECT_NE(row.registrar, nullptr);
  }
}

// The test above accepts gaps in the order, so a row that is absent would pass there. This one
// goes the other way, from the names to the table.
TEST(Registration, EveryBuiltNameHasItsRow) {
  // Gathers the names of all rows, each name on its own, so one that shares its row, as TypeOf
  // does with Cast, is found too.
  std::vector<std::string> listed;
  for (int i = 0; i < kBuiltinRegistrationCount; ++i)
    for (const std::string& w : words(kBuiltinRegistrations[i].names)) listed.push_back(w);
  for (const char* name : kLibraryCore)
    EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
}

TEST(Registration, NamesLandInTheirEnvironment) {
  builtins_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    // Both environments are new and bind nothing themselves, so whatever is found through them
    // comes from the environments above.
    qnisp_env* below_env0 = new_env(Env0);
    qnisp_env* below_env1 = new_env(Env1);
    for (int i = 0; i < kBuiltinRegistrationCount; ++i) {
      const builtin_registration& row = kBuiltinRegistrations[i];
      bool env1 = row.home == builtin_home::env1;
      for (const std::string& name : words(row.names)) {
        SCOPED_TRACE(name);
        const l_char* l = to_l_string(std_cm, name.c_str());
        // Together with the next check this pins a name to exactly one of the two tables. Finding
        // it by a lookup through the parents would not show which table holds it.
        EXPECT_TRUE(bound_in_table(env1 ? Env1 : Env0, name));
        EXPECT_FALSE(bound_in_table(env1 ? Env0 : Env1, name));
        // Code below Env1 sees both sets of names, since the names of Env0 are found from there as
        // well.
        EXPECT_NE(get_env_symbol(below_env1, l), nullptr) << "seen below Env1";
        // A name of Env0 such as List is found from here; a name of Env1 such as Exit is not,
        // which keeps it from code that runs below Env0 alone.
        EXPECT_EQ(get_env_symbol(below_env0, l) != nullptr, !env1) << "seen below Env0 alone";
      }
    }
  }));
}

TEST(Registration, PrivateAndTopSymbols) {
  builtins_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    // Stops before the lookups below if the library has not set up the loop environment.
    ASSERT_NE(loop_env, nullptr);
    EXPECT_TRUE(bound_in_table(loop_env, "Break"));
    EXPECT_TRUE(bound_in_table(loop_env, "Continue"));
    // Break is kept out of the public table: it is bound in loop_env, next to Continue.
    EXPECT_FALSE(bound_in_table(Env0, "Break"));
    // The loops run in the loop environment.
    qn_sexp* f = get_env_symbol(Env0, to_l_string(std_cm, "For"));
    // The type is checked first because as_function is applied to the value on the next line.
    ASSERT_EQ(get_type(f), SEXP_FUNCTION);
    EXPECT_EQ(as_function(f)->bound, loop_env);
    // Env0 in Env0 and Env1 in Env1 only.
    EXPECT_TRUE(bound_in_table(Env0, "Env0"));
    // Each of the two names is bound in the environment it stands for, so code below Env0 has no
    // name for Env1.
    EXPECT_TRUE(bound_in_table(Env1, "Env1"));
    EXPECT_FALSE(bound_in_table(Env0, "Env1"));
    // The bound value has to lead back to the very same environment, not to another one with equal
    // contents.
    EXPECT_EQ(as_env_value(get_env_symbol(Env0, to_l_string(std_cm, "Env0")))->env, Env0);
    EXPECT_EQ(as_env_value(get_env_symbol(Env1, to_l_string(std_cm, "Env1")))->env, Env1);
    // The library's names differ from the core's by case.
    EXPECT_NE(get_env_symbol(Env0, to_l_string(std_cm, "Define")),
              get_env_symbol(Env0, to_l_string(std_cm, "define")));
  }));
}

// Each builtin's calling contract as the library defines it: whether
// its arguments are evaluated and its form lengths (head counted; 255 no
// maximum).
struct contract {
  // The public name, looked up in the table that env1 selects.
  const char* name;
  bool env1;
  // False for forms such as If and Define, which receive their arguments as written and decide
  // themselves what to evaluate.
  bool evaluated;
  // Counts the head: If with 3 to 4 takes two or three arguments, and Exit with 1 and 1 takes
  // none.
  int min_length;
  int max_length;
};

// PrintChain, for example, runs from 1 to 3: the bare form that only carries attributes, and the
// form with a stream letter and a piece.
const contract kContracts[] = {
    {"While", false, false, 3, 3},           {"For", false, false, 2, 255},
    {"If", false, false, 3, 4},              {"IfDef", false, false, 3, 3},
    {"Switch", false, false, 2, 255},        {"Sequence", false, false, 2, 255},
    {"Define", false, false, 3, 5},          {"DefineDefault", false, false, 2, 4},
    {"DeleteDefine", false, true, 2, 2},     {"DeleteDefaultDefine", false, true, 1, 1},
    {"MoveDefine", false, false, 4, 4},      {"Lambda", false, false, 3, 4},
    {"Let", false, false, 1, 255},           {"NewEnvironment", false, true, 2, 2},
    {"NewEnvPair", false, true, 3, 3},       {"CurrentEnvironment", false, true, 1, 1},
    {"GetParentEnvironment", false, true, 2, 2}, {"SetParentEnvironment", false, true, 3, 3},
    {"List", false, true, 1, 255},           {"Eval", false, true, 3, 3},
    {"ErrHandler", false, false, 2, 2},      {"Exit", true, true, 1, 1},
    {"Test", true, true, 1, 1},              {"Cast", false, true, 2, 2},
    {"TypeOf", false, true, 2, 2},           {"GetType", false, true, 2, 2},
    {"GetSize", false, true, 2, 2},          {"Print", false, true, 2, 2},
    {"PrintStd", false, true, 2, 2},         {"PrintChain", false, true, 1, 3},
    {"SetResultFormat", false, true, 1, 1},  {"Parse", false, true, 2, 2},
    {"Arg", true, true, 2, 2},
};

TEST(Registration, CallingContracts) {
  builtins_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    for (const contract& c : kContracts) {
      SCOPED_TRACE(c.name);
      // search_env returns the binding itself, from the table named in the contract, so a function
      // of the same name in another environment cannot stand in for it.
      env_element* e = search_env(c.env1 ? Env1 : Env0, to_l_string(std_cm, c.name));
      // These two checks stop the loop at the first name that is unbound or no function, before
      // its fields are read through the pointer.
      ASSERT_NE(e, nullptr);
      ASSERT_EQ(get_type(e->value), SEXP_FUNCTION);
      qn_function* f = as_function(e->value);
      EXPECT_EQ(f->kind, kFuncPrimitive);
      // eval_args is a number in the function and a truth value in the table, so it is reduced to
      // zero or not zero first.
      EXPECT_EQ(f->eval_args != 0, c.evaluated);
      EXPECT_EQ(f->min_length, c.min_length);
      // The table writes "no maximum" as 255 while the function stores -1. List, with 1 and 255,
      // must therefore show a max_length of -1.
      EXPECT_EQ(f->max_length, c.max_length == 255 ? -1 : c.max_length);
    }
    // TypeOf and GetType are one operation under two names.
    EXPECT_EQ(as_function(search_env(Env0, to_l_string(std_cm, "TypeOf"))->value)->native,
              as_function(search_env(Env0, to_l_string(std_cm, "GetType"))->value)->native);
  }));
}

}  // namespace
