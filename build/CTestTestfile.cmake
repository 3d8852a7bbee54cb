# CMake generated Testfile for 
# Source directory: /work/main
# Build directory: /work/main/build
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/build/unit_tests[1]_include.cmake")
add_test([=[scripts_quillon]=] "/root/.pyenv/shims/python3" "/work/main/tests/run_scripts.py" "--shell" "/work/main/build/bin/quillon" "--kind" "dos16" "--tally" "/work/main/build/results/scripts_quillon.txt" "/work/main/tests/scripts")
set_tests_properties([=[scripts_quillon]=] PROPERTIES  _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;82;add_test;/work/main/CMakeLists.txt;0;")
add_test([=[scripts_quillon2]=] "/root/.pyenv/shims/python3" "/work/main/tests/run_scripts.py" "--shell" "/work/main/build/bin/quillon2" "--kind" "os2" "--tally" "/work/main/build/results/scripts_quillon2.txt" "/work/main/tests/scripts")
set_tests_properties([=[scripts_quillon2]=] PROPERTIES  _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;82;add_test;/work/main/CMakeLists.txt;0;")
add_test([=[scripts_quillon32]=] "/root/.pyenv/shims/python3" "/work/main/tests/run_scripts.py" "--shell" "/work/main/build/bin/quillon32" "--kind" "dos32" "--tally" "/work/main/build/results/scripts_quillon32.txt" "/work/main/tests/scripts")
set_tests_properties([=[scripts_quillon32]=] PROPERTIES  _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;82;add_test;/work/main/CMakeLists.txt;0;")
add_test([=[harness_selftest]=] "/root/.pyenv/shims/python3" "-m" "unittest" "discover" "-s" "/work/main/tests/harness")
set_tests_properties([=[harness_selftest]=] PROPERTIES  _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;91;add_test;/work/main/CMakeLists.txt;0;")
