# SPDX-License-Identifier: GPL-3.0-or-later
# The hardening that Debian's own build flags give a package: checked buffer functions, a stack
# protector, and relocations made read-only at start-up. Sanitizer and fuzzer builds check more
# on their own, and _FORTIFY_SOURCE would hide some of the calls that they watch.
if(NOT VELMORA_SANITIZE AND NOT VELMORA_FUZZ)
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  add_compile_options(-fstack-protector-strong)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
