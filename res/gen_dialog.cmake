# Turns dialog descriptions (res/*.tmpl) into the C++ table behind
# FindDialogTemplate and into resource-script fragments, so the Windows
# resources and the Qt layout can never disagree.
#
#   cmake -DTEMPLATES=a.tmpl;b.tmpl -DCPP_OUT=dialog_templates.cpp
#         -DRC_DIR=<dir for a.rc, b.rc> -DLAYOUT=windows|linux -P gen_dialog.cmake
#
# Each template's control kinds are defined in its own header comment
# ("#   KIND  Class  0xSTYLE ..."), so the kind table lives in one place.
#
# A line written "@linux LINE" gives the Linux build's own version of the
# line just above it (the DIALOG line or a control of the same kind and id).
# Both layouts go into the table; FindDialogTemplate(id) answers with
# LAYOUT's. The resource fragments always carry the Windows layout, the
# lines as written.

cmake_minimum_required(VERSION 3.25)

if(NOT TEMPLATES OR NOT CPP_OUT OR NOT RC_DIR)
  message(FATAL_ERROR "gen_dialog.cmake: TEMPLATES, CPP_OUT and RC_DIR are required")
endif()
if(NOT LAYOUT)
  set(LAYOUT windows)
endif()
set(layouts windows linux)
set(layout_enum_windows kWindows)
set(layout_enum_linux kLinux)
if(NOT LAYOUT IN_LIST layouts)
  message(FATAL_ERROR "gen_dialog.cmake: LAYOUT must be one of ${layouts}")
endif()

# The system's control classes by ordinal, as the resource compiler of the
# platform stores them (windres would store the names upper-cased).
set(class_ordinal_Button 0x0080)
set(class_ordinal_Edit 0x0081)
set(class_ordinal_Static 0x0082)
set(class_ordinal_ComboBox 0x0085)

set(kind_enum_FRAME kFrame)
set(kind_enum_LAMP kLamp)
set(kind_enum_LABEL kLabel)
set(kind_enum_LABELC kLabelCentered)
set(kind_enum_VALUE kValue)
set(kind_enum_EDIT kEdit)
set(kind_enum_LIST kList)
set(kind_enum_BUTTON kButton)
set(kind_enum_CHECK kCheckBox)

# C++ wide literal body: backslash and quote escaped.
function(cxx_escape in out)
  string(REPLACE "\\" "\\\\" s "${in}")
  string(REPLACE "\"" "\\\"" s "${s}")
  set(${out} "${s}" PARENT_SCOPE)
endfunction()

# Resource-script string body: a quote is written twice.
function(rc_escape in out)
  string(REPLACE "\"" "\"\"" s "${in}")
  set(${out} "${s}" PARENT_SCOPE)
endfunction()

set(n "[ \t]+")
set(num "(-?[0-9]+)")
set(ident "([A-Za-z_][A-Za-z0-9_]*|-?[0-9]+)")
set(qstr "\"([^\"]*)\"")
set(hex "(0x[0-9A-Fa-f]+)")

# parse_control(line): the control line's C++ row (row_cpp), resource row
# (row_rc) and kind and id (row_key), in the caller's scope; FALSE in
# row_ok when the line is not a control line.
function(parse_control line)
  set(row_ok FALSE PARENT_SCOPE)
  if(NOT line MATCHES "^([A-Z]+)${n}${ident}${n}${qstr}${n}${num}${n}${num}${n}${num}${n}${num}[ \t]*$")
    return()
  endif()
  set(kind "${CMAKE_MATCH_1}")
  set(id "${CMAKE_MATCH_2}")
  set(text "${CMAKE_MATCH_3}")
  set(x ${CMAKE_MATCH_4})
  set(y ${CMAKE_MATCH_5})
  set(w ${CMAKE_MATCH_6})
  set(h ${CMAKE_MATCH_7})
  if(NOT DEFINED kind_enum_${kind} OR NOT DEFINED class_${kind})
    message(FATAL_ERROR "${tmpl}:${lineno}: unknown control kind '${kind}'")
  endif()
  cxx_escape("${text}" ctext)
  rc_escape("${text}" rtext)
  set(row_cpp
    "    {ControlKind::${kind_enum_${kind}}, L\"${class_${kind}}\", ${style_${kind}}u, ${id}, L\"${ctext}\", ${x}, ${y}, ${w}, ${h}},\n"
    PARENT_SCOPE)
  set(row_rc
    "    CONTROL \"${rtext}\", ${id}, ${class_ordinal_${class_${kind}}}, ${style_${kind}}, ${x}, ${y}, ${w}, ${h}  // ${class_${kind}}\n"
    PARENT_SCOPE)
  set(row_key "${kind} ${id}" PARENT_SCOPE)
  set(row_ok TRUE PARENT_SCOPE)
endfunction()

# The DIALOG line's fields, in their order on the line: those up to the
# styles, then the caption and the font.
set(dialog_fields_head id x y w h style exstyle)
set(dialog_fields_tail caption font points weight italic charset)

# take_matches(prefix field...): ${prefix}_<field> from CMAKE_MATCH_1,
# CMAKE_MATCH_2 ..., in the scope above the function that calls it.
macro(take_matches prefix)
  set(match_i 0)
  foreach(match_field ${ARGN})
    math(EXPR match_i "${match_i} + 1")
    set(${prefix}_${match_field} "${CMAKE_MATCH_${match_i}}" PARENT_SCOPE)
  endforeach()
endmacro()

# parse_dialog(line prefix): the DIALOG line's fields as ${prefix}_id,
# ${prefix}_x ...; FALSE in dialog_ok when the line is not a DIALOG line.
function(parse_dialog line prefix)
  set(dialog_ok FALSE PARENT_SCOPE)
  # CMake regexes hold at most nine groups: the DIALOG line is read in two parts.
  if(NOT line MATCHES "^DIALOG${n}${ident}${n}${num}${n}${num}${n}${num}${n}${num}${n}${hex}${n}${hex}${n}(.*)$")
    return()
  endif()
  take_matches(${prefix} ${dialog_fields_head})
  set(rest "${CMAKE_MATCH_8}")
  if(NOT rest MATCHES "^${qstr}${n}${qstr}${n}${num}${n}${num}${n}${num}${n}${num}[ \t]*$")
    message(FATAL_ERROR "${tmpl}:${lineno}: cannot read the DIALOG line")
  endif()
  take_matches(${prefix} ${dialog_fields_tail})
  set(dialog_ok TRUE PARENT_SCOPE)
endfunction()

set(cpp_tables "")
set(cpp_index "")
foreach(tmpl IN LISTS TEMPLATES)
  get_filename_component(base "${tmpl}" NAME_WE)
  string(MAKE_C_IDENTIFIER "${base}" cbase)
  file(STRINGS "${tmpl}" lines ENCODING UTF-8)
  set(have_dialog FALSE)
  set(count 0)
  set(last "")  # what the line above was: DIALOG, a control's kind and id, or nothing
  set(lineno 0)
  foreach(line IN LISTS lines)
    math(EXPR lineno "${lineno} + 1")
    if(line MATCHES "^#${n}([A-Z]+)${n}(Static|Button|Edit|ComboBox)${n}${hex}")
      set(class_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
      set(style_${CMAKE_MATCH_1} "${CMAKE_MATCH_3}")
      continue()
    endif()
    if(line MATCHES "^[ \t]*(#|$)")
      continue()
    endif()
    # A build's own version of the line above.
    if(line MATCHES "^@([a-z]+)${n}(.*)$")
      set(tag "${CMAKE_MATCH_1}")
      set(variant "${CMAKE_MATCH_2}")
      if(NOT tag IN_LIST layouts OR tag STREQUAL "windows")
        message(FATAL_ERROR "${tmpl}:${lineno}: unknown build '${tag}' (the lines as written are the Windows build's)")
      endif()
      if(last STREQUAL "DIALOG")
        parse_dialog("${variant}" d_${tag})
        if(NOT dialog_ok)
          message(FATAL_ERROR "${tmpl}:${lineno}: cannot read the DIALOG line")
        endif()
        continue()
      endif()
      parse_control("${variant}")
      if(NOT row_ok OR NOT row_key STREQUAL last)
        message(FATAL_ERROR "${tmpl}:${lineno}: an @${tag} line must give the line above it again, same kind and id")
      endif()
      set(rows_${tag}_${count} "${row_cpp}")
      continue()
    endif()
    parse_dialog("${line}" d_windows)
    if(dialog_ok)
      foreach(l IN LISTS layouts)
        if(NOT l STREQUAL "windows")
          foreach(f IN LISTS dialog_fields_head dialog_fields_tail)
            set(d_${l}_${f} "${d_windows_${f}}")
          endforeach()
        endif()
      endforeach()
      set(have_dialog TRUE)
      set(last DIALOG)
      continue()
    endif()
    parse_control("${line}")
    if(row_ok)
      if(NOT have_dialog)
        message(FATAL_ERROR "${tmpl}:${lineno}: control before the DIALOG line")
      endif()
      math(EXPR count "${count} + 1")
      foreach(l IN LISTS layouts)
        set(rows_${l}_${count} "${row_cpp}")
      endforeach()
      set(rc_row_${count} "${row_rc}")
      set(last "${row_key}")
      continue()
    endif()
    message(FATAL_ERROR "${tmpl}:${lineno}: cannot read: ${line}")
  endforeach()
  if(NOT have_dialog OR count EQUAL 0)
    message(FATAL_ERROR "${tmpl}: needs a DIALOG line and at least one control")
  endif()

  foreach(l IN LISTS layouts)
    set(cpp_rows "")
    foreach(i RANGE 1 ${count})
      string(APPEND cpp_rows "${rows_${l}_${i}}")
    endforeach()
    cxx_escape("${d_${l}_caption}" ccap)
    cxx_escape("${d_${l}_font}" cfont)
    string(APPEND cpp_tables
      "// ${base}.tmpl, ${l} layout: ${count} controls\n"
      "const TemplateControl k_${cbase}_${l}_controls[] = {\n${cpp_rows}};\n\n")
    string(APPEND cpp_index
      "    {DialogLayout::${layout_enum_${l}}, {${d_${l}_id}, ${d_${l}_x}, ${d_${l}_y}, ${d_${l}_w}, ${d_${l}_h}, "
      "${d_${l}_style}u, ${d_${l}_exstyle}u, L\"${ccap}\", L\"${cfont}\", "
      "${d_${l}_points}, ${d_${l}_weight}, ${d_${l}_italic}, ${d_${l}_charset}, k_${cbase}_${l}_controls, ${count}}},\n")
  endforeach()

  # The resource fragment: the including script sets LANGUAGE and includes
  # ui/resource.h for the names.
  set(rc_rows "")
  foreach(i RANGE 1 ${count})
    string(APPEND rc_rows "${rc_row_${i}}")
  endforeach()
  rc_escape("${d_windows_caption}" rcap)
  rc_escape("${d_windows_font}" rfont)
  string(CONCAT rc "// Generated from ${base}.tmpl at build time; edit the .tmpl instead.\n\n"
         "${d_windows_id} DIALOGEX ${d_windows_x}, ${d_windows_y}, ${d_windows_w}, ${d_windows_h}\n"
         "STYLE ${d_windows_style}\n"
         "EXSTYLE ${d_windows_exstyle}\n"
         "CAPTION \"${rcap}\"\n"
         "FONT ${d_windows_points}, \"${rfont}\", ${d_windows_weight}, ${d_windows_italic}, ${d_windows_charset}\n"
         "BEGIN\n${rc_rows}END\n")
  file(WRITE "${RC_DIR}/${base}.rc" "${rc}")
endforeach()

string(CONCAT cpp "// Generated from res/*.tmpl at build time; edit the .tmpl files instead.\n"
        "#include \"framework/dialog_template.h\"\n"
        "#include \"ui/resource.h\"\n\n"
        "namespace {\n\n"
        "${cpp_tables}"
        "struct LaidOutDialog {\n"
        "  DialogLayout layout;\n"
        "  DialogTemplateInfo info;\n"
        "};\n\n"
        "const LaidOutDialog kDialogs[] = {\n${cpp_index}};\n\n"
        "}  // namespace\n\n"
        "const DialogTemplateInfo* FindDialogTemplate(UINT id, DialogLayout layout) {\n"
        "  for (const LaidOutDialog& d : kDialogs)\n"
        "    if (d.layout == layout && d.info.id == id) return &d.info;\n"
        "  return nullptr;\n"
        "}\n\n"
        "const DialogTemplateInfo* FindDialogTemplate(UINT id) {\n"
        "  return FindDialogTemplate(id, DialogLayout::${layout_enum_${LAYOUT}});\n"
        "}\n")
file(WRITE "${CPP_OUT}" "${cpp}")
