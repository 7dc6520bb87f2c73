# The hardening Debian builds its packages with: stack protection, libc calls checked against the
# buffer sizes the compiler knows, and relocations resolved at start and then made read-only.
# The checked calls need the optimiser and get in the way of the sanitizers' own checks, so
# unoptimised and sanitized builds go without them.
add_compile_options(-fstack-protector-strong)
if(NOT DIRECTORY_SANITIZE AND NOT DIRECTORY_FUZZ)
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)
