# The README's code is the consumer hosts' code: README.md must hold ReadmeHost.cpp whole and
# the "README: begin/end" part of PollHost.cpp, each as an indented code block, word for word.
#   cmake -DREADME=<README.md> -DSOURCES=<tests/consumer> -P CheckReadme.cmake
file(READ "${README}" readme)

function(expect_block label text)
  # Indent by four spaces, as a Markdown code block; empty lines stay empty.
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" "\n    " block "    ${text}")
  string(REPLACE "\n    \n" "\n\n" block "${block}")
  string(REPLACE "\n    \n" "\n\n" block "${block}")
  string(FIND "${readme}" "${block}\n" at)
  if(at EQUAL -1)
    message(SEND_ERROR "README.md does not hold ${label} word for word as a code block; expected:\n${block}")
  endif()
endfunction()

file(READ "${SOURCES}/ReadmeHost.cpp" host)
expect_block("tests/consumer/ReadmeHost.cpp" "${host}")

file(READ "${SOURCES}/PollHost.cpp" poll)
if(NOT poll MATCHES "// README: begin\n(.*)// README: end")
  message(FATAL_ERROR "tests/consumer/PollHost.cpp has no README: begin/end part")
endif()
expect_block("the README part of tests/consumer/PollHost.cpp" "${CMAKE_MATCH_1}")
