# Every library is built with its unit number, which the runtime-error stop names.
function(apply_unit target unit)
  target_compile_definitions(${target} PRIVATE APPLY_UNIT=${unit})
endfunction()
