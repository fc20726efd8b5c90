# Settings every Beatwire target that compiles JUCE needs on Debian: the
# packaged modules build only without the web browser, curl, the VST2
# replacement id, the FLAC and Ogg codecs and the splash screen.
function(beatwire_use_juce_defaults target)
    target_compile_definitions(${target} PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_DISPLAY_SPLASH_SCREEN=0)
endfunction()
