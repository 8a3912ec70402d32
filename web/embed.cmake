# cmake -DOUT=file.cpp -DFILES="a|b" -DBASE=dir -P embed.cmake
# Writes the files as the table of assets.h: each file's bytes in an array,
# its path below BASE as the request path, its content type by its ending.
string(REPLACE "|" ";" FILES "${FILES}")
set(body "")
set(table "")
set(n 0)
foreach(f ${FILES})
  file(RELATIVE_PATH rel ${BASE} ${f})
  file(READ ${f} hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  if(rel MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(rel MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(rel MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(rel MATCHES "\\.svg$")
    set(type "image/svg+xml")
  else()
    message(FATAL_ERROR "no content type for ${rel}")
  endif()
  string(APPEND body "static const unsigned char asset${n}[] = {${bytes}0};\n")
  string(APPEND table "    {\"/${rel}\", \"${type}\", asset${n}, ${size}},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE ${OUT}.tmp
  "// Made by web/embed.cmake from web/page/: do not edit.\n"
  "#include \"assets.h\"\n\nnamespace web {\n\n${body}\n"
  "const Asset kAssets[] = {\n${table}    {nullptr, nullptr, nullptr, 0},\n};\n\n"
  "} // namespace web\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
