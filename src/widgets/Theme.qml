pragma Singleton
import QtQuick

// Light colour scheme from the seed teal #009688 by the Material 3 tonal-palette rules (the "tonal spot"
// scheme: the seed's hue in HCT, primary chroma 36, tones 40 / 90 / 10 for primary, container and text on it;
// neutral surfaces at chroma 6). Values computed once with the Material colour utilities and kept here.
QtObject {
    readonly property color seed: "#009688"
    readonly property color primary: "#006a60"
    readonly property color primaryText: "#ffffff"
    readonly property color primaryContainer: "#9ef2e4"
    readonly property color primaryContainerText: "#005048"
    readonly property color secondary: "#4a635f"
    readonly property color secondaryContainer: "#cce8e2"
    readonly property color secondaryContainerText: "#334b47"
    readonly property color tertiary: "#456179"
    readonly property color error: "#ba1a1a"
    readonly property color errorContainer: "#ffdad6"
    readonly property color errorContainerText: "#93000a"
    readonly property color surface: "#f4fbf8"
    readonly property color surfaceText: "#161d1c"
    readonly property color surfaceVariant: "#dae5e1"
    readonly property color surfaceVariantText: "#3f4947"
    readonly property color outline: "#6f7977"
    readonly property color outlineVariant: "#bec9c6"
    readonly property color surfaceContainerLowest: "#ffffff"
    readonly property color surfaceContainerLow: "#eff5f2"
    readonly property color surfaceContainer: "#e9efed"
    readonly property color surfaceContainerHigh: "#e3eae7"
    readonly property color grey600: "#757575"
    readonly property string fontFamily: "SHS"
    readonly property string iconFamily: "Velmora Icons"
}
