# The shape check's own rules, tried on a small tree of its fixtures (scripts/check-shape --self-test).
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND AND NOT WIN32)
  add_test(NAME ShapeCheck.EachRuleFiresWhereItShouldAndOnlyThere
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-shape --self-test)
  set_tests_properties(ShapeCheck.EachRuleFiresWhereItShouldAndOnlyThere PROPERTIES LABELS shape)
endif()
