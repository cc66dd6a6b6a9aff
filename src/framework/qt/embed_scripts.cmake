# Writes the page scripts into a C++ source as raw string literals.
file(READ ${IPC} ipc)
file(READ ${OPENER} opener)
file(WRITE ${OUT}.tmp "// Generated from framework/qt/page/*.js. Do not edit.\n#include \"framework/qt/page_scripts.h\"\nnamespace nuvra {\nconst char* const IPC_SCRIPT = R\"NUVRAJS(${ipc})NUVRAJS\";\nconst char* const OPENER_SCRIPT = R\"NUVRAJS(${opener})NUVRAJS\";\n}\n")
file(RENAME ${OUT}.tmp ${OUT})
