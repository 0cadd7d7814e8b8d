# Every module of the suite: one row each. The class identifiers the hosts store in their
# projects derive from the manufacturer code and the plug-in code, so neither may change.
#        name        plug-in code  sub-category            version
set(VELMORA_VENDOR "Velmora")
set(VELMORA_MANUFACTURER_CODE "Velm")
set(VELMORA_PRODUCTS
  "Bandwright|Vbwr|Fx|EQ|0.1.0"
  "Gaugeview|Vggv|Fx|Tools|0.1.0"
  "Pinchwell|Vpcw|Fx|Dynamics|0.1.0"
  "Overtonic|Vovt|Fx|EQ|0.2.1"
  "Tierglide|Vtgl|Fx|Dynamics|0.1.0"
  "Clearweave|Vclw|Fx|Dynamics|0.1.0"
  "Notefinder|Vntf|Fx|Tools|0.1.0"
  "Sidefield|Vsdf|Fx|Tools|0.1.0"
  "Humquell|Vhmq|Fx|Dynamics|0.1.0"
  "Levelpath|Vlvp|Fx|Tools|0.1.0"
  "Ceilmark|Vcel|Fx|Dynamics|0.1.2"
  "De-Esser|Vdes|Fx|Dynamics|0.1.0"
  "Hushline|Vhsh|Fx|Tools|0.1.0"
  "Punchcraft|Vpnc|Fx|Dynamics|0.1.0"
  "Glintforge|Vglf|Fx|Distortion|0.1.0"
  "Saturation|Vsat|Fx|Distortion|0.1.0"
  "Clipper|Vclp|Fx|Distortion|0.1.0"
  "Reverb|Vrvb|Fx|Reverb|0.1.0"
  "Modulation|Vmod|Fx|Modulation|0.1.0"
  "Delay|Vdly|Fx|Delay|0.1.0"
  "Doubler|Vdbl|Fx|Delay|Modulation|0.1.0"
  "Tubevane|Vtbv|Fx|Distortion|0.1.0"
  "Chronotone|Vchr|Fx|Tools|0.1.0"
)

# velmora_product_info(NAME CODE_VAR CATEGORY_VAR VERSION_VAR): looks a module up in the table.
function(velmora_product_info name code_var category_var version_var)
  foreach(row IN LISTS VELMORA_PRODUCTS)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 row_name)
    if(row_name STREQUAL name)
      list(GET fields 1 code)
      list(LENGTH fields count)
      math(EXPR last "${count} - 1")
      list(GET fields ${last} version)
      list(SUBLIST fields 2 -1 category_fields)
      list(REMOVE_AT category_fields -1)
      set(${code_var} "${code}" PARENT_SCOPE)
      set(${category_var} "${category_fields}" PARENT_SCOPE)
      set(${version_var} "${version}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${name} is not in the product table")
endfunction()
