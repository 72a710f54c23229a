# The HTML of a report: one self-contained page, its figures embedded as
# base64 PNG data and its style inline, with a content security policy that
# lets the browser fetch nothing at all; every text from the inputs is
# escaped.

htmlEscape <- function(text) {
  text <- gsub("&", "&amp;", as.character(text), fixed = TRUE)
  text <- gsub("<", "&lt;", text, fixed = TRUE)
  text <- gsub(">", "&gt;", text, fixed = TRUE)
  gsub("\"", "&quot;", text, fixed = TRUE)
}

# An HTML table of a data frame whose cells are text (escaped here), with
# the header `names(table)`; numeric columns are right-aligned.
htmlTable <- function(table, header = names(table)) {
  numeric <- vapply(table, is.numeric, TRUE)
  cells <- lapply(seq_along(table), function(j) {
    value <- table[[j]]
    text <- if (is.numeric(value)) numberText(value) else htmlEscape(value)
    sprintf("<td%s>%s</td>", if (numeric[j]) " class=\"n\"" else "", text)
  })
  rows <- if (nrow(table)) do.call(paste0, cells) else character()
  paste0("<table>\n<tr>", paste0("<th>", htmlEscape(header), "</th>", collapse = ""),
         "</tr>\n", paste0("<tr>", rows, "</tr>\n", collapse = ""), "</table>")
}

# Whole numbers with separated thousands, others in 4 significant digits.
numberText <- function(x) {
  whole <- !is.na(x) & x == round(x) & abs(x) < 1e15
  out <- ifelse(is.na(x), "NA", trimws(formatC(x, digits = 4, format = "g")))
  out[whole] <- countText(x[whole])
  out
}

# A plot drawn as PNG (`size` in inches, at 96 dpi) and embedded as data.
# A graphics device says nothing of a full disk: the drawing is checked
# whole first.
embeddedPlot <- function(plot, alt, size = c(7, 4.5)) {
  drawn <- tempfile("morvane-report-", fileext = ".png")
  on.exit(unlink(drawn))
  ggplot2::ggsave(drawn, plot, width = size[1], height = size[2], units = "in",
                  dpi = 96)
  if (!isWholePlot(drawn, "png"))
    stopMorvane("a figure of the report could not be drawn in full (is the temporary directory full?)")
  bytes <- readBin(drawn, "raw", file.size(drawn))
  sprintf("<img src=\"data:image/png;base64,%s\" alt=\"%s\" width=\"%.0f\" height=\"%.0f\">",
          base64enc::base64encode(bytes), htmlEscape(alt), size[1] * 96, size[2] * 96)
}

htmlSection <- function(title, ...) {
  paste(c(sprintf("<section>\n<h2>%s</h2>", htmlEscape(title)), ..., "</section>"),
        collapse = "\n")
}

htmlParagraph <- function(text, class = NULL) {
  sprintf("<p%s>%s</p>", if (!is.null(class)) sprintf(" class=\"%s\"", class) else "",
          htmlEscape(text))
}

reportStyle <- "
body { font-family: sans-serif; max-width: 1000px; margin: 2em auto; padding: 0 1em; color: #222; }
h1 { font-size: 1.6em; } h2 { font-size: 1.25em; border-bottom: 1px solid #ccc; margin-top: 2em; }
table { border-collapse: collapse; margin: 0.8em 0; font-size: 0.92em; }
th, td { border: 1px solid #ddd; padding: 0.25em 0.6em; text-align: left; vertical-align: top; }
th { background: #f3f3f3; } td.n { text-align: right; font-variant-numeric: tabular-nums; }
td { overflow-wrap: anywhere; } p.note { color: #7a4b00; background: #fff6e0; padding: 0.5em; }
ul.glance { font-size: 1.05em; } img { max-width: 100%; height: auto; display: block; margin: 0.5em 0; }
figure { margin: 1em 0; } code { background: #f3f3f3; padding: 0 0.2em; }
"

# The whole page around its sections.
htmlPage <- function(title, sections) {
  paste0("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n",
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; style-src 'unsafe-inline'\">\n",
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n",
         "<title>", htmlEscape(title), "</title>\n<style>", reportStyle, "</style>\n",
         "</head>\n<body>\n<h1>", htmlEscape(title), "</h1>\n",
         paste(sections, collapse = "\n"), "\n</body>\n</html>\n")
}

# The page written under a temporary name beside `path` through a checked
# stream and renamed: never a partial report under its name.
writeHtmlFile <- function(html, path) {
  stream <- stagedStream(stagedFile(path, "report"))
  on.exit(stream$abort())
  stream$put(charToRaw(enc2utf8(html)))
  stream$finish()$commit()
}
