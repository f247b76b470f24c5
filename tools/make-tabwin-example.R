# Makes the small tabulation package that the examples of the tabulation
# topics read: inst/extdata/tabwin/, in Latin-1 with CR LF line ends as the
# agency writes its own, describing the fields of inst/extdata/example.dbc
# (tools/make-example.R):
#   OBITO.DEF       a definition of deaths (DADOS\DO*.DBC): sex, age
#                   group, underlying cause, state of residence
#   CNV/SEXO.CNV    SEXO: 1, 2, and 0 or 9 unknown
#   CNV/IDADE.CNV   IDADE (unit and amount, 4xx in years) to age groups
#   CNV/CID10.CNV   CAUSABAS, text codes of width 4, in chapters (subtotals)
#   CNV/UF.CNV      the first 2 digits of CODMUNRES to the state
# and, for the example of datasus_territory(), the nation's territorial
# conversions as the agency's server keeps them, in the mirror:
#   inst/extdata/mirror/territorio/conversoes/br_cnv.zip   br_uf.cnv
#
# Run from the package root:
#   Rscript tools/make-tabwin-example.R
dir <- file.path("inst", "extdata", "tabwin")
unlink(dir, recursive = TRUE)
dir.create(file.path(dir, "CNV"), recursive = TRUE)

write_latin1 <- function(lines, path) {
  text <- paste0(paste(lines, collapse = "\r\n"), "\r\n")
  writeBin(charToRaw(iconv(text, "UTF-8", "latin1")), path)
}
# A category line: parent in columns 1-3, number in 4-7, label from 10,
# codes from 61.
fill <- function(x, width) paste0(x, strrep(" ", pmax(0L, width - nchar(x))))
cnv_line <- function(number, label, codes, parent = "") {
  sprintf("%3s%4s  %s %s", parent, number, fill(label, 50L), codes)
}
cnv <- function(name, header, lines) write_latin1(c(header, lines), file.path(dir, "CNV", name))

write_latin1(c(";\u00d3bitos (exemplo)", "ADADOS\\DO*.DBC",
               "XSexo                ,SEXO      ,1 ,CNV\\SEXO.CNV",
               "XFaixa et\u00e1ria        ,IDADE     ,1 ,CNV\\IDADE.CNV",
               "LCausa b\u00e1sica (CID10),CAUSABAS  ,1 ,CNV\\CID10.CNV",
               "XUF de resid\u00eancia     ,CODMUNRES ,1 ,CNV\\UF.CNV"), file.path(dir, "OBITO.DEF"))
cnv("SEXO.CNV", "3 1", c(cnv_line(1, "Masculino", "1"), cnv_line(2, "Feminino", "2"),
                         cnv_line(3, "Ignorado", "0,9")))
cnv("IDADE.CNV", "5 3", c(cnv_line(1, "Menor de 1 ano", "000-399"),
                          cnv_line(2, "1 a 14 anos", "401-414"),
                          cnv_line(3, "15 a 59 anos", "415-459"),
                          cnv_line(4, "60 anos e mais", "460-599"),
                          cnv_line(5, "Idade ignorada", "400,600-999")))
chapters <- list(
  c("Cap II Neoplasias", "C00 -D489", "C34 Neoplasia dos br\u00f4nquios e pulm\u00f5es", "C34 -C349"),
  c("Cap IV Doen\u00e7as end\u00f3crinas", "E00 -E909", "E14 Diabetes n\u00e3o especificado", "E14 -E149"),
  c("Cap IX Doen\u00e7as do aparelho circulat\u00f3rio", "I00 -I999",
    "I21 Infarto agudo do mioc\u00e1rdio", "I21 -I219", "I64 Acidente vascular cerebral", "I64 ,I640-I649"),
  c("Cap X Doen\u00e7as do aparelho respirat\u00f3rio", "J00 -J999", "J18 Pneumonia", "J18 -J189"),
  c("Cap XVI Afec\u00e7\u00f5es perinatais", "P00 -P969", "P36 Septicemia do rec\u00e9m-nascido", "P36 -P369"),
  c("Cap XVIII Sintomas e achados anormais", "R00 -R999", "R99 Causas mal definidas", "R99 ,R990-R999"),
  c("Cap XX Causas externas", "V01 -Y989", "X59 Exposi\u00e7\u00e3o a fator n\u00e3o especificado", "X59 -X599"))
lines <- character()
number <- 0L
for (ch in chapters) {
  number <- number + 1L
  head <- number
  lines <- c(lines, cnv_line(head, ch[1], ch[2]))
  for (k in seq(3L, length(ch), by = 2L)) {
    number <- number + 1L
    lines <- c(lines, cnv_line(number, ch[k], ch[k + 1L], parent = head))
  }
}
cnv("CID10.CNV", sprintf("%d 4 L", number), lines)
states <- c(`11` = "Rond\u00f4nia", `12` = "Acre", `13` = "Amazonas", `14` = "Roraima", `15` = "Par\u00e1",
            `16` = "Amap\u00e1", `17` = "Tocantins", `21` = "Maranh\u00e3o", `22` = "Piau\u00ed",
            `23` = "Cear\u00e1", `24` = "Rio Grande do Norte", `25` = "Para\u00edba",
            `26` = "Pernambuco", `27` = "Alagoas", `28` = "Sergipe", `29` = "Bahia",
            `31` = "Minas Gerais", `32` = "Esp\u00edrito Santo", `33` = "Rio de Janeiro",
            `35` = "S\u00e3o Paulo", `41` = "Paran\u00e1", `42` = "Santa Catarina",
            `43` = "Rio Grande do Sul", `50` = "Mato Grosso do Sul", `51` = "Mato Grosso",
            `52` = "Goi\u00e1s", `53` = "Distrito Federal")
# Codes of no state first: the later lines win over their range.
uf <- c(cnv_line(1, "Ignorado ou exterior", "00-99"),
        cnv_line(seq_along(states) + 1L, states, names(states)))
cnv("UF.CNV", sprintf("%d 2", length(states) + 1L), uf)

mirror <- file.path("inst", "extdata", "mirror", "territorio", "conversoes")
dir.create(mirror, recursive = TRUE, showWarnings = FALSE)
staged <- tempfile("br_cnv-")
dir.create(staged)
file.copy(file.path(dir, "CNV", "UF.CNV"), file.path(staged, "br_uf.cnv"))
zip <- file.path(normalizePath(mirror), "br_cnv.zip")
unlink(zip)
old <- setwd(staged)
status <- system2("zip", c("-q", "-X", "-D", zip, "br_uf.cnv"))
setwd(old)
if (status != 0) stop("zip failed")
unlink(staged, recursive = TRUE)
for (f in c(list.files(dir, recursive = TRUE, full.names = TRUE), zip)) {
  cat(sprintf("%-50s %6d bytes\n", f, file.size(f)))
}
