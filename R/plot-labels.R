# Pieces shared by the plots: the effect-size label of a title and the
# panel that says why there is nothing to draw.

# The pronoun of ggplot2's data masks, where aesthetics find it when a plot
# is drawn. Not imported, so that ggplot2 and its dependencies are loaded
# only by a session that plots: a scan's worker processes are then lighter
# by tens of megabytes each.
utils::globalVariables(".data")

# theta = value +- se, p = value, as a plotmath expression that draws
# the same on every graphics device.
effectLabel <- function(ratio, ratioSe, pValue) {
  bquote(theta == .(format(ratio, digits = 3)) %+-%
           .(format(ratioSe, digits = 2)) * "," ~ italic(p) ==
           .(formatP(pValue)))
}

formatP <- function(p) {
  if (is.na(p)) return("NA")
  if (p == 0) return("< 5e-324")  # below the smallest positive double
  format(p, digits = 2)
}

emptyPlot <- function(message) {
  ggplot2::ggplot() +
    ggplot2::annotate("text", x = 0, y = 0, label = message, size = 4.5) +
    ggplot2::theme_void(base_size = 11) +
    ggplot2::theme(plot.margin = ggplot2::margin(10, 10, 10, 10))
}
