# Turns dialog descriptions (res/*.tmpl) into the C++ table behind
# FindDialogTemplate and into resource-script fragments, so the Windows
# resources and the Qt layout can never disagree.
#
#   cmake -DTEMPLATES=a.tmpl;b.tmpl -DCPP_OUT=dialog_templates.cpp
#         -DRC_DIR=<dir for a.rc, b.rc> -P gen_dialog.cmake
#
# Each template's control kinds are defined in its own header comment
# ("#   KIND  Class  0xSTYLE ..."), so the kind table lives in one place.

if(NOT TEMPLATES OR NOT CPP_OUT OR NOT RC_DIR)
  message(FATAL_ERROR "gen_dialog.cmake: TEMPLATES, CPP_OUT and RC_DIR are required")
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

set(cpp_tables "")
set(cpp_index "")
foreach(tmpl IN LISTS TEMPLATES)
  get_filename_component(base "${tmpl}" NAME_WE)
  string(MAKE_C_IDENTIFIER "${base}" cbase)
  file(STRINGS "${tmpl}" lines ENCODING UTF-8)
  set(have_dialog FALSE)
  set(count 0)
  set(cpp_rows "")
  set(rc_rows "")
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
    # CMake regexes hold at most nine groups: the DIALOG line is read in two parts.
    if(line MATCHES "^DIALOG${n}${ident}${n}${num}${n}${num}${n}${num}${n}${num}${n}${hex}${n}${hex}${n}(.*)$")
      set(d_id "${CMAKE_MATCH_1}")
      set(d_x ${CMAKE_MATCH_2})
      set(d_y ${CMAKE_MATCH_3})
      set(d_w ${CMAKE_MATCH_4})
      set(d_h ${CMAKE_MATCH_5})
      set(d_style ${CMAKE_MATCH_6})
      set(d_exstyle ${CMAKE_MATCH_7})
      set(rest "${CMAKE_MATCH_8}")
      if(NOT rest MATCHES "^${qstr}${n}${qstr}${n}${num}${n}${num}${n}${num}${n}${num}[ \t]*$")
        message(FATAL_ERROR "${tmpl}:${lineno}: cannot read the DIALOG line")
      endif()
      set(d_caption "${CMAKE_MATCH_1}")
      set(d_font "${CMAKE_MATCH_2}")
      set(d_points ${CMAKE_MATCH_3})
      set(d_weight ${CMAKE_MATCH_4})
      set(d_italic ${CMAKE_MATCH_5})
      set(d_charset ${CMAKE_MATCH_6})
      set(have_dialog TRUE)
      continue()
    endif()
    if(line MATCHES "^([A-Z]+)${n}${ident}${n}${qstr}${n}${num}${n}${num}${n}${num}${n}${num}[ \t]*$")
      set(kind "${CMAKE_MATCH_1}")
      set(id "${CMAKE_MATCH_2}")
      set(text "${CMAKE_MATCH_3}")
      set(x ${CMAKE_MATCH_4})
      set(y ${CMAKE_MATCH_5})
      set(w ${CMAKE_MATCH_6})
      set(h ${CMAKE_MATCH_7})
      if(NOT have_dialog)
        message(FATAL_ERROR "${tmpl}:${lineno}: control before the DIALOG line")
      endif()
      if(NOT DEFINED kind_enum_${kind} OR NOT DEFINED class_${kind})
        message(FATAL_ERROR "${tmpl}:${lineno}: unknown control kind '${kind}'")
      endif()
      cxx_escape("${text}" ctext)
      rc_escape("${text}" rtext)
      string(APPEND cpp_rows
        "    {ControlKind::${kind_enum_${kind}}, L\"${class_${kind}}\", ${style_${kind}}u, ${id}, L\"${ctext}\", ${x}, ${y}, ${w}, ${h}},\n")
      string(APPEND rc_rows
        "    CONTROL \"${rtext}\", ${id}, ${class_ordinal_${class_${kind}}}, ${style_${kind}}, ${x}, ${y}, ${w}, ${h}  // ${class_${kind}}\n")
      math(EXPR count "${count} + 1")
      continue()
    endif()
    message(FATAL_ERROR "${tmpl}:${lineno}: cannot read: ${line}")
  endforeach()
  if(NOT have_dialog OR count EQUAL 0)
    message(FATAL_ERROR "${tmpl}: needs a DIALOG line and at least one control")
  endif()

  cxx_escape("${d_caption}" ccap)
  cxx_escape("${d_font}" cfont)
  string(APPEND cpp_tables
    "// ${base}.tmpl: ${count} controls\n"
    "const TemplateControl k_${cbase}_controls[] = {\n${cpp_rows}};\n\n")
  string(APPEND cpp_index
    "    {${d_id}, ${d_x}, ${d_y}, ${d_w}, ${d_h}, ${d_style}u, ${d_exstyle}u, L\"${ccap}\", L\"${cfont}\", "
    "${d_points}, ${d_weight}, ${d_italic}, ${d_charset}, k_${cbase}_controls, ${count}},\n")

  # The resource fragment: the including script sets LANGUAGE and includes
  # ui/resource.h for the names.
  rc_escape("${d_caption}" rcap)
  rc_escape("${d_font}" rfont)
  string(CONCAT rc "// Generated from ${base}.tmpl at build time; edit the .tmpl instead.\n\n"
         "${d_id} DIALOGEX ${d_x}, ${d_y}, ${d_w}, ${d_h}\n"
         "STYLE ${d_style}\n"
         "EXSTYLE ${d_exstyle}\n"
         "CAPTION \"${rcap}\"\n"
         "FONT ${d_points}, \"${rfont}\", ${d_weight}, ${d_italic}, ${d_charset}\n"
         "BEGIN\n${rc_rows}END\n")
  file(WRITE "${RC_DIR}/${base}.rc" "${rc}")
endforeach()

string(CONCAT cpp "// Generated from res/*.tmpl at build time; edit the .tmpl files instead.\n"
        "#include \"framework/dialog_template.h\"\n"
        "#include \"ui/resource.h\"\n\n"
        "namespace {\n\n"
        "${cpp_tables}"
        "const DialogTemplateInfo kDialogs[] = {\n${cpp_index}};\n\n"
        "}  // namespace\n\n"
        "const DialogTemplateInfo* FindDialogTemplate(UINT id) {\n"
        "  for (const DialogTemplateInfo& d : kDialogs)\n"
        "    if (d.id == id) return &d;\n"
        "  return nullptr;\n"
        "}\n")
file(WRITE "${CPP_OUT}" "${cpp}")
